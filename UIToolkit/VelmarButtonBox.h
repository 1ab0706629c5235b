#pragma once
// The row of standard buttons of the toolkit's message windows: translated texts, product button
// types and one default button.

#include <QDialogButtonBox>
#include <QMap>

namespace Velmar {
namespace UIToolkit {

class VelmarPushButton;

class VelmarButtonBox : public QDialogButtonBox {
    Q_OBJECT

public:
    explicit VelmarButtonBox(QWidget* parent = nullptr);

    VelmarPushButton* addButton(const StandardButton& button);
    VelmarPushButton* button(const StandardButton& button) const;
    VelmarPushButton* defaultButton() const;
    void setDefaultButton(const StandardButton& button);
    void setDefaultButton(VelmarPushButton* button);
    void setButtonText(const StandardButton& button, const QString& text);
    void setEnableAllButtons(const bool& enable);
    StandardButton standardButton(VelmarPushButton* button) const;
    ButtonRole buttonRole(VelmarPushButton* button) const;
    VelmarPushButton* getClickedButton() const { return mClickedButton; }
    void clearButtonBoxClicked() { mClickedButton = nullptr; }

signals:
    void buttonClicked(VelmarPushButton* button);
    void buttonAdded();

protected slots:
    void buttonBoxClicked(QAbstractButton* button);

private:
    void promote(VelmarPushButton* button);

    QMap<StandardButton, VelmarPushButton*> mButtons;
    VelmarPushButton* mClickedButton = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
