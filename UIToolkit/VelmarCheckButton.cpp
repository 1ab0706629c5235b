#include "UIToolkit/VelmarCheckButton.h"

namespace Velmar {
namespace UIToolkit {

QString VelmarCheckButton::mPrivateStyleSheet;

VelmarCheckButton::VelmarCheckButton(QWidget* parent)
    : QCheckBox(parent)
{
    setVelmarElementName(QStringLiteral("VelmarCheckButton"), QString());
    m_children.append(this);
}

VelmarCheckButton::~VelmarCheckButton() { removeElementFromChildList(this); }

void VelmarCheckButton::setValidationStatus(VelmarValidationStatus status)
{
    mValidationStatus = status;
    setStyleSheet(getElementStyleSheet());
}

QString& VelmarCheckButton::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarCheckButton::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarCheckButton::changeLang(QString lang) { changeCurrentLang(lang); }

bool VelmarCheckButton::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QCheckBox::event(e);
}

void VelmarCheckButton::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QCheckBox::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
