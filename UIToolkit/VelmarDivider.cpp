#include "UIToolkit/VelmarDivider.h"

#include <QApplication>
#include <QMetaEnum>
#include <QStyle>

namespace Velmar {
namespace UIToolkit {

QString VelmarDivider::mPrivateStyleSheet;

VelmarDivider::VelmarDivider(QWidget* parent)
    : QWidget(parent)
{
    setVelmarElementName(QStringLiteral("VelmarDivider"), QString());
    m_children.append(this);
    setLineOrientation(Horizontal);
    setLineStyle(LightGrey_White);
}

VelmarDivider::~VelmarDivider() { removeElementFromChildList(this); }

void VelmarDivider::setLineOrientation(LineOrientation orientation)
{
    mLineOrientation = orientation;
    if (orientation == Horizontal) {
        setMinimumWidth(0);
        setMaximumWidth(16777215);
        setProperty("orientation", QStringLiteral("horizontal"));
    } else if (orientation == Vertical) {
        setMinimumHeight(0);
        setMaximumHeight(16777215);
        setProperty("orientation", QStringLiteral("vertical"));
    } else {
        setProperty("orientation", QVariant());
    }
    setStyle(QApplication::style());
}

void VelmarDivider::setLineStyle(LineStyle style)
{
    mLineStyle = style;
    const char* name = style == Invalid ? nullptr : QMetaEnum::fromType<LineStyle>().valueToKey(style);
    setProperty("style", name ? QVariant(QString::fromLatin1(name)) : QVariant());
    setStyle(QApplication::style());
}

QString& VelmarDivider::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarDivider::prepForStyleReload() { mPrivateStyleSheet.clear(); }

bool VelmarDivider::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QWidget::event(e);
}

void VelmarDivider::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QWidget::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
