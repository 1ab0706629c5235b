#include "UIToolkit/VelmarFrame.h"

#include "UIToolkit/VelmarMultiLineEdit.h"
#include "UIToolkit/VelmarMultiLineEditControl.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

QString VelmarFrame::mPrivateStyleSheet;

VelmarFrame::VelmarFrame(QWidget* parent)
    : QFrame(parent)
{
    setProperty("background", true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mEdit = new VelmarMultiLineEdit(this);
    mEdit->setFrameStyle(0);
    layout->addWidget(mEdit);
    setProperty("childFocus", true);
    connect(mEdit->getMultiLineWidget(), &VelmarMultiLineEditControl::objectFocusChanged, this,
            &VelmarFrame::onChildFocusChanged);
}

QString VelmarFrame::getPrivateStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty()) {
        QFile file(QStringLiteral(":/VelmarCommonControls/VelmarFrame/style.qss"));
        if (file.open(QIODevice::ReadOnly))
            mPrivateStyleSheet = QString::fromUtf8(file.readAll());
    }
    return mPrivateStyleSheet;
}

void VelmarFrame::setHTML(const QString& text) { mEdit->getMultiLineWidget()->setHtml(text); }

QString VelmarFrame::getHTML() const { return mEdit->getHtml(); }

void VelmarFrame::onChildFocusChanged(bool focusIn)
{
    setProperty("childFocus", focusIn);
    QEvent polish(QEvent::Polish);
    QApplication::sendEvent(this, &polish);
}

bool VelmarFrame::event(QEvent* e)
{
    if (e->type() == QEvent::Polish)
        setStyleSheet(getPrivateStyleSheet());
    return QFrame::event(e);
}

void VelmarFrame::paintEvent(QPaintEvent* e)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.end();
    QFrame::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
