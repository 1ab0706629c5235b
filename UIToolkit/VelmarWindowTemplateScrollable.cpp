#include "UIToolkit/VelmarWindowTemplateScrollable.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

VelmarWindowTemplateScrollable::VelmarWindowTemplateScrollable(QWidget* parent)
    : VelmarWindowTemplateBase(parent)
    , mScrollArea(new QScrollArea(this))
{
    mScrollArea->setObjectName(QStringLiteral("scrollArea"));
    mScrollArea->setWidgetResizable(true);
    mScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mUi->layout->insertWidget(0, mScrollArea);
    connect(mScrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &VelmarWindowTemplateScrollable::adjustScrollAreaSize);
}

VelmarWindowTemplateScrollable::~VelmarWindowTemplateScrollable()
{
    if (QWidget* content = mScrollArea->takeWidget())
        content->deleteLater();
}

void VelmarWindowTemplateScrollable::setContent(QWidget* content)
{
    if (!content)
        return;
    if (QWidget* old = mScrollArea->takeWidget())
        old->deleteLater();
    content->setAttribute(Qt::WA_NoSystemBackground);
    mScrollArea->setWidget(content);
    content->setAutoFillBackground(false);
}

QWidget* VelmarWindowTemplateScrollable::getContent() const { return mScrollArea->widget(); }

void VelmarWindowTemplateScrollable::adjustScrollAreaSize(int, int max)
{
    if (max < 0 || mScrollArea->height() > 400)
        return;
    mScrollArea->setMinimumHeight(qBound(200, max + mScrollArea->height(), 400));
    if (QWidget* content = mScrollArea->widget())
        content->adjustSize();
    adjustSize();
}

} // namespace UIToolkit
} // namespace Velmar
