#include "UIToolkit/VelmarTooltip.h"

#include <QApplication>
#include <QHelpEvent>

namespace Velmar {
namespace UIToolkit {

QString VelmarTooltip::mPrivateStyleSheet;

VelmarTooltip::VelmarTooltip(QWidget* parent)
    : QWidget(parent)
{
    setVelmarElementName(QStringLiteral("VelmarTooltip"), QString());
    m_children.append(this);
}

VelmarTooltip::~VelmarTooltip() { removeElementFromChildList(this); }

QString& VelmarTooltip::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarTooltip::prepForStyleReload() { mPrivateStyleSheet.clear(); }

bool VelmarTooltip::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QWidget::event(e);
}

void VelmarTooltip::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QWidget::paintEvent(e);
}

void VelmarTooltip::enterEvent(QEvent* e)
{
    QHelpEvent help(QEvent::ToolTip, pos(), mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(this, &help);
    QWidget::enterEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
