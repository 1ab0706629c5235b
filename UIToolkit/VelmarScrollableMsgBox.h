#pragma once
// A message box inside a scroll area, with its own row of standard buttons and a corner widget.

#include "UIToolkit/VelmarUIBase.h"

#include <QDialogButtonBox>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Velmar {
namespace UIToolkit {

class VelmarButtonBox;
class VelmarLabel;
class VelmarMsgBox;

struct VelmarScrollableMsgBoxForm {
    QVBoxLayout* layout = nullptr;
    QScrollArea* scrollArea = nullptr;
    VelmarMsgBox* msgbox = nullptr;
    QLabel* divLine = nullptr;
    QFrame* exitInfo = nullptr;
    QHBoxLayout* exitLayout = nullptr;
    QWidget* cornerContent = nullptr;
    VelmarButtonBox* buttonBox = nullptr;

    void setupUi(QWidget* box);
};

class VelmarScrollableMsgBox : public QWidget, public VelmarUIBase {
    Q_OBJECT

public:
    // The same codes as VelmarMsgBox::IconType.
    enum IconType { NoIcon = 0, Error = 1, Info = 2, Notice = 3, Success = 4 };
    Q_ENUM(IconType)

    VelmarScrollableMsgBox(IconType icon, const QString& title, const QString& text, QWidget* parent);
    ~VelmarScrollableMsgBox() override;

    void setup(IconType icon, const QString& title, const QString& text);
    void setTitle(const QString& title);
    QString getTitle() const;
    void setText(const QString& text);
    QString getText() const;
    VelmarLabel* getTextLabel() const;
    void setIcon(IconType icon);
    void setContent(QWidget* content);
    QWidget* content() const { return mContent; }
    void removeContent();
    void setCornerContent(QWidget* widget);
    QWidget* getCornerContent() const;
    VelmarButtonBox* getButtonBox() const;
    void addButtons(QFlags<QDialogButtonBox::StandardButton> buttons);
    void setButtonText(QDialogButtonBox::StandardButton button, const QString& text);
    void setDefaultButton(QDialogButtonBox::StandardButton button);
    void setHasDynamicWidth(const bool& on);
    VelmarMsgBox* msgBox() const;
    QFrame* exitInfo() const;
    QScrollArea* scrollArea() const;

protected slots:
    void adjustScrollAreaHeight(int min, int max);
    void adjustToScrollAreaWidth(int min, int max);
    void onButtonAdded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString mPrivateStyleSheet;

    VelmarScrollableMsgBoxForm* mUi = nullptr;
    QWidget* mContent = nullptr;
};

// Sets a widget's "style" property (removed for an empty value) and re-polishes it.
void SetStyleProperty(QWidget* widget, const QString& value);
// Adds `buttons` to `box` in the row's order (Retry, Close, Cancel, Ok, Yes, No) and styles
// `exitInfo` for a row with buttons; an empty set hides the row until a button is added, which
// calls `onButtonAdded` (a slot of `receiver`).
void AddButtonsTo(VelmarButtonBox* box, QWidget* corner, QFrame* exitInfo,
                  QFlags<QDialogButtonBox::StandardButton> buttons, QObject* receiver, const char* onButtonAdded);

} // namespace UIToolkit
} // namespace Velmar
