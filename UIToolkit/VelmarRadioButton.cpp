#include "UIToolkit/VelmarRadioButton.h"

#include <QEvent>

namespace Velmar {
namespace UIToolkit {

QString VelmarRadioButton::mPrivateStyleSheet;

VelmarRadioButton::VelmarRadioButton(QWidget* parent)
    : QRadioButton(parent)
{
    setVelmarElementName(QStringLiteral("VelmarRadioButton"), QString());
    m_children.append(this);
}

VelmarRadioButton::~VelmarRadioButton() { removeElementFromChildList(this); }

void VelmarRadioButton::setValidationStatus(VelmarValidationStatus status)
{
    mValidationStatus = status;
    setStyleSheet(getElementStyleSheet());
}

QString& VelmarRadioButton::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarRadioButton::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarRadioButton::changeLang(QString lang) { changeCurrentLang(lang); }

bool VelmarRadioButton::event(QEvent* e)
{
    // A wheel over the button scrolls its parent rather than changing the button.
    if (e->type() == QEvent::Wheel)
        e->ignore();
    VelmarUIBase::event(e);
    return QRadioButton::event(e);
}

void VelmarRadioButton::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QRadioButton::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
