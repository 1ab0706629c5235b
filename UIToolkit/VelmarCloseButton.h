#pragma once
// A close button in three sizes, each a sprite of its sheet selected by the "style" property.

#include "UIToolkit/VelmarUIBase.h"

#include <QPushButton>

namespace Velmar {
namespace UIToolkit {

class VelmarCloseButton : public QPushButton, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(ButtonSize buttonSize READ buttonSize WRITE setButtonSize)

public:
    // A fixed underlying type: sizes outside the list reach setButtonSize without undefined behaviour.
    enum ButtonSize : int { ButtonInvalid = 0, ButtonLarge = 1, ButtonSmall = 2, ButtonDefault = 3 };
    Q_ENUM(ButtonSize)

    explicit VelmarCloseButton(QWidget* parent = nullptr);
    ~VelmarCloseButton() override;

    // A size outside the enumeration removes the "style" property: the plain 8 by 8 sprite.
    void setButtonSize(ButtonSize size);
    ButtonSize buttonSize() const { return mButtonSize; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString mPrivateStyleSheet;
    ButtonSize mButtonSize = ButtonInvalid;
};

} // namespace UIToolkit
} // namespace Velmar
