#pragma once
// The Windows-style caption: window icon, centred elided title, debug label, offline-mode and
// restricted-access buttons, the four window buttons, and the window's system menu.

#include "UIToolkit/VelmarTitlebarBase.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;

namespace Velmar {
namespace UIToolkit {

// The caption's widgets, built into the title-bar container.
struct VelmarTitlebarWinForm {
    QHBoxLayout* titlebarLayout = nullptr;
    QPushButton* windowIcon = nullptr;
    QFrame* menuContainer = nullptr;
    QHBoxLayout* menuContainerLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QLabel* lblWindowTitle = nullptr;
    QLabel* lblDebugMode = nullptr;
    QPushButton* btnOfflineMode = nullptr;
    QPushButton* btnRAMMode = nullptr;
    QWidget* buttonContainer = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* btnMinimize = nullptr;
    QPushButton* btnMaximize = nullptr;
    QPushButton* btnRestore = nullptr;
    QPushButton* btnClose = nullptr;

    void setupUi(QWidget* container);
    void retranslateUi();
};

class VelmarTitlebarWin : public VelmarTitlebarBase {
    Q_OBJECT

public:
    VelmarTitlebarWin(QWidget* parent, VelmarWindow* window);
    ~VelmarTitlebarWin() override;

    void setupButtonFunctionality(const QFlags<VelmarWindow::TitlebarItem>& items) override;
    void setTitleBarText(const QString& text) override;
    void setToolTipVisible(const bool& on) override;
    void setActiveWindowStyle(const bool& active) override;
    void setSystemMenuEnabled(const bool& on) override;
    void setDebugLabel(const QString& text) override;
    void setTitleBarContent(QWidget* widget) override;
    QVector<QObject*> buttons() const override;
    void setUserOnlineState(bool online) override;
    void setRAMState(bool on) override;

    void setMenuBarVisible(const bool& visible);
    QHBoxLayout* menuBarLayout() const;
    bool isRestoreButtonVisible() const;
    void showMaximized();
    void showNormal();
    // Shows the window's system menu at (x, y), a negative coordinate taking the default's (the
    // container's bottom-left corner on the screen); whether tracking succeeded.
    bool showWindowsSystemMenu(long* result, int x, int y);

    VelmarTitlebarWinForm* form() const { return mUi; }

protected slots:
    bool showSystemMenu(bool show = true, int xPos = -1, int yPos = -1) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPoint defaultMenuPosition() const;

    VelmarTitlebarWinForm* mUi = nullptr;
    bool mOfflineModeEnabled = false;
    bool mRAMModeEnabled = false;
};

} // namespace UIToolkit
} // namespace Velmar
