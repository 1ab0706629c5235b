#include "UIToolkit/VelmarCloseButton.h"

#include <QApplication>
#include <QStyle>

namespace Velmar {
namespace UIToolkit {

QString VelmarCloseButton::mPrivateStyleSheet;

VelmarCloseButton::VelmarCloseButton(QWidget* parent)
    : QPushButton(parent)
{
    setVelmarElementName(QStringLiteral("VelmarCloseButton"), QString());
    m_children.append(this);
    setButtonSize(ButtonDefault);
}

VelmarCloseButton::~VelmarCloseButton() { removeElementFromChildList(this); }

void VelmarCloseButton::setButtonSize(ButtonSize size)
{
    mButtonSize = size;
    switch (size) {
    case ButtonLarge: setProperty("style", QStringLiteral("large")); break;
    case ButtonSmall: setProperty("style", QStringLiteral("small")); break;
    case ButtonDefault: setProperty("style", QStringLiteral("default")); break;
    default: setProperty("style", QVariant()); break;
    }
    setStyle(QApplication::style());
}

QString& VelmarCloseButton::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarCloseButton::prepForStyleReload() { mPrivateStyleSheet.clear(); }

bool VelmarCloseButton::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QPushButton::event(e);
}

void VelmarCloseButton::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QPushButton::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
