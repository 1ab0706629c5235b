#pragma once
// The toolkit's push button: one style sheet per button type, the primary sheet whenever the
// button is the default, and a dotted frame while it has the keyboard focus from Tab or Backtab.

#include "UIToolkit/VelmarUIBase.h"

#include <QPushButton>

namespace Velmar {
namespace UIToolkit {

class VelmarPushButton : public QPushButton, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(ButtonType mButtonType READ getButtonType WRITE setButtonType)
    Q_PROPERTY(bool default READ isDefault WRITE setDefault)

public:
    enum ButtonType {
        ButtonPrimary = 1,
        ButtonSecondary = 2,
        ButtonTertiary = 3,
        ButtonAccept = 4,
        ButtonDecline = 5,
        ButtonDark = 6,
        ButtonGameAccept = 7,
        ButtonGameDecline = 8,
    };
    Q_ENUM(ButtonType)

    explicit VelmarPushButton(QWidget* parent = nullptr);
    ~VelmarPushButton() override;

    // A value outside ButtonType is stored as ButtonTertiary.
    void setButtonType(ButtonType type);
    ButtonType getButtonType() const { return mButtonType; }
    // QPushButton's default flag; the sheet is applied again, since a default button shows the
    // primary sheet whatever its type.
    void setDefault(bool on);

signals:
    void focusOut(VelmarPushButton* button);
    void focusIn(VelmarPushButton* button);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;
    void changeLang(QString lang);

private:
    // The sub-element whose sheet the button shows now.
    QString currentSubElement() const;
    QString& rawSheetOf(ButtonType type);

    static QString mPrivateStyleSheetPrimary;
    static QString mPrivateStyleSheetSecondary;
    static QString mPrivateStyleSheetTertiary;
    static QString mPrivateStyleSheetAccept;
    static QString mPrivateStyleSheetDecline;
    static QString mPrivateStyleSheetDark;
    static QString mPrivateStyleSheetGameAccept;
    static QString mPrivateStyleSheetGameDecline;

    ButtonType mButtonType = ButtonTertiary;
    bool mKeyboardFocus = false;
    QString mStyleSheet;
};

} // namespace UIToolkit
} // namespace Velmar
