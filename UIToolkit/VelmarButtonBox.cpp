#include "UIToolkit/VelmarButtonBox.h"

#include "UIToolkit/VelmarPushButton.h"

#include <QLayout>

namespace Velmar {
namespace UIToolkit {

VelmarButtonBox::VelmarButtonBox(QWidget* parent)
    : QDialogButtonBox(parent)
{
    if (layout())
        layout()->setSpacing(10);
}

VelmarPushButton* VelmarButtonBox::addButton(const StandardButton& standard)
{
    QString text;
    ButtonRole role = InvalidRole;
    switch (standard) {
    case Ok: text = tr("kairo_client_ok_uppercase"); role = AcceptRole; break;
    case Yes: text = tr("kairo_client_yes"); role = AcceptRole; break;
    case No: text = tr("kairo_client_no"); role = RejectRole; break;
    case Retry: text = tr("kairo_client_retry"); role = ResetRole; break;
    case Close: text = tr("kairo_client_close"); role = RejectRole; break;
    case Cancel: text = tr("kairo_client_cancel"); role = RejectRole; break;
    default: break;
    }
    auto* button = new VelmarPushButton(nullptr);
    button->setButtonType(role == AcceptRole ? VelmarPushButton::ButtonPrimary : VelmarPushButton::ButtonSecondary);
    button->setText(text);
    QDialogButtonBox::addButton(button, role);
    // A second button of one kind replaces the first in the table; both stay in the row.
    mButtons.insert(standard, button);
    emit buttonAdded();
    setDefaultButton(static_cast<VelmarPushButton*>(nullptr));
    show();
    return button;
}

VelmarPushButton* VelmarButtonBox::button(const StandardButton& standard) const { return mButtons.value(standard); }

VelmarPushButton* VelmarButtonBox::defaultButton() const
{
    for (QAbstractButton* candidate : buttons()) {
        auto* button = qobject_cast<VelmarPushButton*>(candidate);
        if (button && button->isDefault())
            return button;
    }
    return nullptr;
}

void VelmarButtonBox::promote(VelmarPushButton* chosen)
{
    if (VelmarPushButton* current = defaultButton()) {
        current->setDefault(false);
        current->setProperty("default", false);
        if (current->getButtonType() == VelmarPushButton::ButtonPrimary)
            current->setButtonType(VelmarPushButton::ButtonSecondary);
    }
    if (!chosen)
        return;
    chosen->setFocus(Qt::OtherFocusReason);
    chosen->setDefault(true);
    if (chosen->getButtonType() == VelmarPushButton::ButtonSecondary)
        chosen->setButtonType(VelmarPushButton::ButtonPrimary);
    chosen->setProperty("default", true);
}

void VelmarButtonBox::setDefaultButton(const StandardButton& standard) { promote(mButtons.value(standard)); }

void VelmarButtonBox::setDefaultButton(VelmarPushButton* button)
{
    if (button) {
        promote(buttons().contains(button) ? button : nullptr);
        return;
    }
    if (mButtons.contains(Ok))
        promote(mButtons.value(Ok));
    else if (mButtons.contains(Yes))
        promote(mButtons.value(Yes));
    else if (!mButtons.isEmpty())
        promote(mButtons.first());
    else
        promote(nullptr);
}

void VelmarButtonBox::setButtonText(const StandardButton& standard, const QString& text)
{
    if (VelmarPushButton* button = mButtons.value(standard))
        button->setText(text);
}

void VelmarButtonBox::setEnableAllButtons(const bool& enable)
{
    for (QAbstractButton* button : buttons())
        button->setEnabled(enable);
}

QDialogButtonBox::StandardButton VelmarButtonBox::standardButton(VelmarPushButton* button) const
{
    return QDialogButtonBox::standardButton(button);
}

QDialogButtonBox::ButtonRole VelmarButtonBox::buttonRole(VelmarPushButton* button) const
{
    return QDialogButtonBox::buttonRole(button);
}

void VelmarButtonBox::buttonBoxClicked(QAbstractButton* button)
{
    mClickedButton = qobject_cast<VelmarPushButton*>(button);
    emit buttonClicked(mClickedButton);
}

} // namespace UIToolkit
} // namespace Velmar
