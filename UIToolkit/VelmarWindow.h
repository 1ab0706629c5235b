#pragma once
// The toolkit's frameless product-styled top-level window: chrome, title bar, window manager and
// a content template, configured at construction; and the modal message windows (alert, prompt).

#include "UIToolkit/VelmarChromeBase.h"
#include "UIToolkit/VelmarMsgBox.h"
#include "UIToolkit/VelmarScrollableMsgBox.h"

#include <QDialogButtonBox>
#include <QMoveEvent>
#include <QPoint>
#include <QResizeEvent>
#include <QString>
#include <QTime>
#include <QVector>

class QHBoxLayout;

namespace Velmar {
namespace UIToolkit {

class VelmarPushButton;
class VelmarTitlebarBase;
class VelmarWebView;
class VelmarWindowManager;

class VelmarWindow : public VelmarChromeBase {
    Q_OBJECT
    Q_PROPERTY(ChromeStyle mChromeStyle READ getChromeStyle WRITE setChromeStyle)
    Q_PROPERTY(bool ignoreEscPress READ getIgnoreEscPress WRITE setIgnoreEscPress)

public:
    enum TitlebarItem {
        Icon = 1,
        Minimize = 2,
        Maximize = 4,
        Close = 8,
        OfflineMode = 32,
        RAMMode = 64,
    };
    Q_DECLARE_FLAGS(TitlebarItems, TitlebarItem)
    Q_FLAG(TitlebarItems)
    enum ContentTemplate { MsgBox = 0, Scrollable = 1, ScrollableMsgBox = 2, WebView = 3, Custom = 4 };
    Q_ENUM(ContentTemplate)
    enum ChromeStyle { Dialog = 1, Window = 2, Splash = 3 };
    Q_ENUM(ChromeStyle)
    enum WindowContext { Normal = 0, InGameOverlay = 1 };
    Q_ENUM(WindowContext)

    explicit VelmarWindow(const QFlags<TitlebarItem>& items = QFlags<TitlebarItem>(Icon | Minimize | Maximize | Close),
                          QWidget* content = nullptr, const ContentTemplate& contentTemplate = Custom,
                          QFlags<QDialogButtonBox::StandardButton> buttons = QDialogButtonBox::NoButton,
                          ChromeStyle style = Dialog, const WindowContext& context = Normal);
    ~VelmarWindow() override;

    void setChromeStyle(ChromeStyle style);
    ChromeStyle getChromeStyle() const { return mChromeStyle; }
    void setContent(QWidget* content) override;
    QWidget* content() const override;
    QMargins borderWidths() const override;

    void setTitlebarItems(const QFlags<TitlebarItem>& items);
    QFlags<TitlebarItem> titlebarItems() const { return mTitlebarItems; }
    void setDebugLabel(const QString& text);
    void setTitleBarContent(QWidget* widget);
    void setSystemMenuEnabled(const bool& on);
    void setUserOnlineState(bool online);
    void setRAMState(bool on);
    void setMenuBarVisible(const bool& visible);
    QHBoxLayout* menuBarLayout() const;
    QVector<QObject*> titlebarButtons() const;
    VelmarTitlebarBase* titlebar() const { return mTitlebar; }

    void setManagerEnabled(const bool& on);
    bool isManagerEnabled() const { return mWindowManager != nullptr; }
    VelmarWindowManager* windowManager() const { return mWindowManager; }
    void configForVIG(const bool& managerEnabled);
    void setIgnoreEscPress(const bool& ignore) { ignoreEscPress = ignore; }
    bool getIgnoreEscPress() const { return ignoreEscPress; }

    int execWindow(const QPoint& pos);

    void setBannerVisible(const bool& visible) override;
    void setMsgBannerVisible(const bool& visible) override;
    void ensureCreatedMsgBanner() override;

    VelmarMsgBox* msgBox() const;
    VelmarScrollableMsgBox* scrollableMsgBox() const;
    VelmarWebView* webview() const;
    QWidget* cornerContent() const;
    void setCornerContent(QWidget* widget);

    VelmarPushButton* addButton(const QDialogButtonBox::StandardButton& button);
    VelmarPushButton* button(const QDialogButtonBox::StandardButton& button) const;
    VelmarPushButton* defaultButton() const;
    VelmarPushButton* getClickedButton() const;
    void clearClickedButton();
    void setButtonText(QDialogButtonBox::StandardButton button, const QString& text);
    void setDefaultButton(QDialogButtonBox::StandardButton button);
    void setDefaultButton(VelmarPushButton* button);
    void setEnableAllButtons(bool enable);
    QDialogButtonBox::StandardButton standardButton(VelmarPushButton* button) const;
    QDialogButtonBox::ButtonRole buttonRole(VelmarPushButton* button) const;

    QString decoratedWindowTitle() const;
    // Hands a window message to the window procedure (nativeEvent).
    bool msWinEvent(void* message, long* result);
    void setCreationTime() { mCreationTime = QTime::currentTime(); }
    QTime creationTime() const { return mCreationTime; }

    static void alert(VelmarMsgBox::IconType icon, const QString& title, const QString& text, const QString& buttonText,
                      const QString& titleBarText, const QPoint& pos);
    static void alert(VelmarMsgBox::IconType icon, const QString& title, const QString& text,
                      const QString& buttonText);
    static VelmarWindow* alertNonModal(VelmarMsgBox::IconType icon, const QString& title, const QString& text,
                                       const QString& buttonText);
    static VelmarWindow* alertNonModalScrollable(VelmarScrollableMsgBox::IconType icon, const QString& title,
                                                 const QString& text, const QString& buttonText);
    static int prompt(VelmarMsgBox::IconType icon, const QString& titleBarText, const QString& title,
                      const QString& text, const QString& yesText, const QString& noText,
                      QDialogButtonBox::StandardButton defaultButton);
    static int prompt(VelmarMsgBox::IconType icon, const QString& title, const QString& text, const QString& yesText,
                      const QString& noText, QDialogButtonBox::StandardButton defaultButton);
    static VelmarWindow* promptNonModal(VelmarMsgBox::IconType icon, const QString& title, const QString& text,
                                        const QString& yesText, const QString& noText,
                                        QDialogButtonBox::StandardButton defaultButton);
    static VelmarWindow* promptNonModalScrollable(VelmarScrollableMsgBox::IconType icon, const QString& title,
                                                  const QString& text, const QString& yesText, const QString& noText,
                                                  QDialogButtonBox::StandardButton defaultButton);

signals:
    void maximizeClicked();
    void minimizeClicked();
    void restoreClicked();
    void bannerLinkActivated(QString link);
    void fullScreenChanged(bool isFullscreen);
    void buttonClicked(VelmarPushButton* button);
    void closeEventTriggered();
    void aboutToShow();
    void closeWindow();
    void offlineModeBtnClicked();
    void windowStateChanged(int state);
    void resizeWindow(QResizeEvent resizeEvent);
    void moveWindow(QMoveEvent moveEvent);

public slots:
    void setGeometrySize(QRect geometry);
    void setTitleBarText(QString title);
    void raise();
    void showWindow(QPoint pos);
    void showWindow();
    void showMaximized();
    void showMinimized();
    void showNormal();
    void showZoomed();

protected slots:
    void onMaximizeClicked();
    void onMinimizeClicked();
    void onRestoreClicked();

private slots:
    void adjustWidgetSize(QWidget* widget);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    void pluginCustomUi();
    void setupUiFunctionality(const QFlags<TitlebarItem>& items);
    void createTemplate(const QFlags<QDialogButtonBox::StandardButton>& buttons);
    void updateWindowRegion();
    void setEnableSizeGrip(bool enable);
    void repolishOuterFrame(const char* style);
    bool handleWindowMessage(const void* message, long* result);
    void registerMessageSink();
    class VelmarButtonBox* buttonBox() const;
    void connectBannerLink(VelmarBanner* banner, bool connectIt);
    bool handleKey(QKeyEvent* event);

    static QString mPrivateStyleSheet;

    QWidget* mTemplate = nullptr;
    ChromeStyle mChromeStyle = Dialog;
    VelmarTitlebarBase* mTitlebar = nullptr;
    VelmarWindowManager* mWindowManager = nullptr;
    bool ignoreEscPress = false;
    QFlags<TitlebarItem> mTitlebarItems;
    ContentTemplate mContentTemplate = Custom;
    WindowContext mWindowContext = Normal;
    QTime mCreationTime;
    quintptr mSinkWindow = 0;
    QMetaObject::Connection mBannerLink;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VelmarWindow::TitlebarItems)

} // namespace UIToolkit
} // namespace Velmar
