#include "UIToolkit/VelmarWindow.h"

#include "UIToolkit/VelmarButtonBox.h"
#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarPushButton.h"
#include "UIToolkit/VelmarTitlebarWin.h"
#include "UIToolkit/VelmarWebView.h"
#include "UIToolkit/WebEngineModule.h"
#include "UIToolkit/VelmarWindowManager.h"
#include "UIToolkit/VelmarWindowTemplateMsgBox.h"
#include "UIToolkit/VelmarWindowTemplateScrollable.h"
#include "oslayer/SystemVersion.h"
#include "oslayer/desktop/SystemMenu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QShowEvent>
#include <QSizeGrip>
#include <QStyle>
#include <QVBoxLayout>
#include <QVersionNumber>

namespace Velmar {
namespace UIToolkit {

QString VelmarWindow::mPrivateStyleSheet;

namespace {

const char kWebViewClass[] = "Velmar::UIToolkit::VelmarWebView";
constexpr long kMenuCharClose = 0x30000; // MNC_CLOSE in the high word
constexpr int kRegionRadius = 4;

const char* TemplateName(VelmarWindow::ContentTemplate contentTemplate)
{
    switch (contentTemplate) {
    case VelmarWindow::MsgBox: return "VelmarWindow_MsgBox";
    case VelmarWindow::Scrollable: return "VelmarWindow_Scrollable";
    case VelmarWindow::ScrollableMsgBox: return "VelmarWindow_ScrollableMsgBox";
    case VelmarWindow::WebView: return "VelmarWindow_WebView";
    default: return "VelmarWindow";
    }
}

// Whether the machine's kernel version is below Windows 8's (6.2); the product is always Windows here.
bool KernelBelowWindows8()
{
    oslayer::OSVERSIONINFOEXW info;
    info.dwOSVersionInfoSize = sizeof info;
    if (oslayer::RtlGetVersion(info) != 0)
        return false;
    const QVersionNumber kernel(int(info.dwMajorVersion), int(info.dwMinorVersion));
    return kernel < QVersionNumber(6, 2);
}

} // namespace

VelmarWindow::VelmarWindow(const QFlags<TitlebarItem>& items, QWidget* content, const ContentTemplate& contentTemplate,
                           QFlags<QDialogButtonBox::StandardButton> buttons, ChromeStyle style,
                           const WindowContext& context)
    : VelmarChromeBase(nullptr)
    , mChromeStyle(style)
    , mTitlebarItems(items & ~QFlags<TitlebarItem>(16))
    , mContentTemplate(contentTemplate)
    , mWindowContext(context)
    , mCreationTime(QTime::currentTime())
{
    mUi->setupUi(this);
    pluginCustomUi();
    setObjectName(QStringLiteral("VelmarWindow"));
    setVelmarElementName(QStringLiteral("VelmarWindow"), QString());
    m_children.append(this);
    if (context == InGameOverlay) {
        configForVIG(false);
    } else if (context == Normal && style != Splash) {
        mWindowManager = new VelmarWindowManager(this, VelmarWindowManager::Movable, borderWidths(), mUi->titlebar);
    }
    setChromeStyle(style);
    setupUiFunctionality(items);
    setObjectName(QString::fromLatin1(TemplateName(contentTemplate)));
    createTemplate(buttons);
    setContent(content);
    setMouseTracking(true);
    adjustSize();
    connect(this, &VelmarWindow::closeWindow, this, &QDialog::rejected, Qt::QueuedConnection);
}

VelmarWindow::~VelmarWindow()
{
    delete mWindowManager;
    mWindowManager = nullptr;
    if (mSinkWindow)
        oslayer::UnregisterMessageSink(oslayer::HwndFromNativeId(mSinkWindow));
    removeElementFromChildList(this);
}

void VelmarWindow::pluginCustomUi()
{
    if (mChromeStyle != Splash) {
        auto* titlebar = new VelmarTitlebarWin(mUi->titlebar, this);
        titlebar->setMenuBarVisible(false);
        mTitlebar = titlebar;
        connect(mTitlebar, &VelmarTitlebarBase::rejectWindow, this, &VelmarWindow::closeWindow);
    } else {
        mUi->titlebar->hide();
    }
    repolishOuterFrame("norm");
}

void VelmarWindow::repolishOuterFrame(const char* style)
{
    mUi->outerFrame->setProperty("style", QString::fromLatin1(style));
    mUi->outerFrame->setStyle(QApplication::style());
}

void VelmarWindow::createTemplate(const QFlags<QDialogButtonBox::StandardButton>& buttons)
{
    switch (mContentTemplate) {
    case MsgBox:
    case Scrollable: {
        VelmarWindowTemplateBase* templ = mContentTemplate == MsgBox
                                              ? static_cast<VelmarWindowTemplateBase*>(new VelmarWindowTemplateMsgBox(this))
                                              : new VelmarWindowTemplateScrollable(this);
        mTemplate = templ;
        templ->addButtons(buttons);
        VelmarChromeBase::setContent(templ);
        break;
    }
    case ScrollableMsgBox: {
        auto* box = new VelmarScrollableMsgBox(VelmarScrollableMsgBox::NoIcon, QString(), QString(), nullptr);
        box->addButtons(buttons);
        VelmarChromeBase::setContent(box);
        break;
    }
    case WebView:
        if (!mContent)
            if (const WebEngineModuleFactory* module = WebEngineModule())
                VelmarChromeBase::setContent(module->createWebView(nullptr));
        break;
    case Custom:
        break;
    }
}

void VelmarWindow::setupUiFunctionality(const QFlags<TitlebarItem>& items)
{
    mTitlebarItems = items & ~QFlags<TitlebarItem>(16);
    if (!mTitlebar)
        return;
    mTitlebar->setupButtonFunctionality(mTitlebarItems);
    auto setHint = [this](Qt::WindowType hint, bool on) {
        const bool visible = isVisible();
        setWindowFlag(hint, on);
        if (visible)
            show();
    };
    disconnect(mTitlebar, &VelmarTitlebarBase::minimizeBtnClicked, this, &VelmarWindow::onMinimizeClicked);
    if (mTitlebarItems.testFlag(Minimize))
        connect(mTitlebar, &VelmarTitlebarBase::minimizeBtnClicked, this, &VelmarWindow::onMinimizeClicked);
    setHint(Qt::WindowMinimizeButtonHint, mTitlebarItems.testFlag(Minimize));
    disconnect(mTitlebar, &VelmarTitlebarBase::maximizeBtnClicked, this, &VelmarWindow::onMaximizeClicked);
    disconnect(mTitlebar, &VelmarTitlebarBase::restoreBtnClicked, this, &VelmarWindow::onRestoreClicked);
    if (mTitlebarItems.testFlag(Maximize)) {
        connect(mTitlebar, &VelmarTitlebarBase::maximizeBtnClicked, this, &VelmarWindow::onMaximizeClicked);
        connect(mTitlebar, &VelmarTitlebarBase::restoreBtnClicked, this, &VelmarWindow::onRestoreClicked);
        if (mWindowManager) {
            mWindowManager->setManagedFunctionalities(VelmarWindowManager::Movable | VelmarWindowManager::Resizable);
            mUi->innerFrame->installEventFilter(mWindowManager);
        }
        mUi->outerFrame->setMouseTracking(true);
        mUi->innerFrame->setMouseTracking(true);
    }
    setHint(Qt::WindowMaximizeButtonHint, mTitlebarItems.testFlag(Maximize));
    disconnect(mTitlebar, &VelmarTitlebarBase::closeBtnClicked, this, &VelmarWindow::closeWindow);
    if (mTitlebarItems.testFlag(Close))
        connect(mTitlebar, &VelmarTitlebarBase::closeBtnClicked, this, &VelmarWindow::closeWindow);
    setHint(Qt::WindowCloseButtonHint, mTitlebarItems.testFlag(Close));
    disconnect(mTitlebar, &VelmarTitlebarBase::offlineModeBtnClicked, this, &VelmarWindow::offlineModeBtnClicked);
    if (mTitlebarItems.testFlag(OfflineMode))
        connect(mTitlebar, &VelmarTitlebarBase::offlineModeBtnClicked, this, &VelmarWindow::offlineModeBtnClicked);
}

void VelmarWindow::setTitlebarItems(const QFlags<TitlebarItem>& items)
{
    mTitlebarItems = items & ~QFlags<TitlebarItem>(16);
    if (mTitlebar)
        mTitlebar->setupButtonFunctionality(mTitlebarItems);
}

void VelmarWindow::setChromeStyle(ChromeStyle style)
{
    mChromeStyle = style;
    const char* name = style == Window ? "window" : style == Splash ? "splash" : "dialog";
    mUi->outerFrame->setProperty("chromeStyle", QString::fromLatin1(name));
    setAttribute(Qt::WA_TranslucentBackground, style != Window);
    setStyleSheet(getElementStyleSheet());
}

QMargins VelmarWindow::borderWidths() const
{
    switch (mChromeStyle) {
    case Window: return QMargins(7, 7, 9, 9);
    case Splash: return QMargins(0, 0, 0, 0);
    default: return QMargins(8, 7, 10, 9);
    }
}

void VelmarWindow::setContent(QWidget* content)
{
    // By name: the web view's class is the web engine module's (UIToolkit/WebEngineModule.h).
    if (content && content->inherits(kWebViewClass) && mWindowManager)
        connect(content, SIGNAL(sizeUpdated()), mWindowManager, SLOT(ensureOnScreen()));
    if (!content)
        return;
    switch (mContentTemplate) {
    case MsgBox:
    case Scrollable:
        if (auto* templ = qobject_cast<VelmarWindowTemplateBase*>(mTemplate))
            templ->setContent(content);
        break;
    case ScrollableMsgBox:
        if (VelmarScrollableMsgBox* box = scrollableMsgBox())
            box->setContent(content);
        break;
    default:
        VelmarChromeBase::setContent(content);
        break;
    }
}

QWidget* VelmarWindow::content() const
{
    switch (mContentTemplate) {
    case MsgBox:
    case Scrollable:
        if (auto* templ = qobject_cast<VelmarWindowTemplateBase*>(mTemplate))
            return templ->getContent();
        return nullptr;
    case ScrollableMsgBox:
        return scrollableMsgBox() ? scrollableMsgBox()->content() : nullptr;
    default:
        return mContent;
    }
}

void VelmarWindow::setTitleBarText(QString title)
{
    if (mTitlebar)
        mTitlebar->setTitleBarText(title);
    setWindowIconText(title);
}

void VelmarWindow::setDebugLabel(const QString& text)
{
    if (mTitlebar)
        mTitlebar->setDebugLabel(text);
}

void VelmarWindow::setTitleBarContent(QWidget* widget)
{
    if (mTitlebar)
        mTitlebar->setTitleBarContent(widget);
}

void VelmarWindow::setSystemMenuEnabled(const bool& on)
{
    if (mTitlebar)
        mTitlebar->setSystemMenuEnabled(on);
}

void VelmarWindow::setUserOnlineState(bool online)
{
    if (mTitlebar)
        mTitlebar->setUserOnlineState(online);
}

void VelmarWindow::setRAMState(bool on)
{
    if (mTitlebar)
        mTitlebar->setRAMState(on);
}

void VelmarWindow::setMenuBarVisible(const bool& visible)
{
    if (auto* titlebar = qobject_cast<VelmarTitlebarWin*>(mTitlebar))
        titlebar->setMenuBarVisible(visible);
}

QHBoxLayout* VelmarWindow::menuBarLayout() const
{
    auto* titlebar = qobject_cast<VelmarTitlebarWin*>(mTitlebar);
    return titlebar ? titlebar->menuBarLayout() : nullptr;
}

QVector<QObject*> VelmarWindow::titlebarButtons() const
{
    return mTitlebar ? mTitlebar->buttons() : QVector<QObject*>();
}

void VelmarWindow::setManagerEnabled(const bool& on)
{
    if (!on) {
        delete mWindowManager;
        mWindowManager = nullptr;
        return;
    }
    if (mWindowManager)
        return;
    const auto functionality = mTitlebarItems.testFlag(Maximize)
                                   ? (VelmarWindowManager::Movable | VelmarWindowManager::Resizable)
                                   : QFlags<VelmarWindowManager::Functionality>(VelmarWindowManager::Movable);
    mWindowManager = new VelmarWindowManager(this, functionality, borderWidths(), mUi->titlebar);
}

void VelmarWindow::configForVIG(const bool& managerEnabled)
{
    ignoreEscPress = true;
    if (mTitlebar) {
        mTitlebar->setToolTipVisible(false);
        mTitlebar->setSystemMenuEnabled(false);
    }
    setManagerEnabled(managerEnabled);
    QPalette transparent;
    transparent.setColor(QPalette::Window, QColor(0, 0, 0, 0));
    mUi->outerFrame->setPalette(transparent);
    mUi->innerFrame->setPalette(transparent);
}

int VelmarWindow::execWindow(const QPoint& pos)
{
    setWindowModality(Qt::ApplicationModal);
    showWindow(pos);
    return exec();
}

void VelmarWindow::connectBannerLink(VelmarBanner* banner, bool connectIt)
{
    disconnect(mBannerLink);
    if (connectIt && banner)
        mBannerLink = connect(banner, &VelmarBanner::linkActivated, this, &VelmarWindow::bannerLinkActivated);
}

void VelmarWindow::setBannerVisible(const bool& visible)
{
    ensureCreatedBanner();
    if (!mBanner)
        return;
    mBanner->setVisible(visible);
    if (visible) {
        connectBannerLink(mBanner, true);
    } else {
        if (mTemplate) {
            mTemplate->resize(mTemplate->width(), mTemplate->height() - mBanner->height());
            QMetaObject::invokeMethod(this, "adjustWidgetSize", Qt::QueuedConnection, Q_ARG(QWidget*, mTemplate));
        }
        resize(width(), height() - mBanner->height());
        connectBannerLink(nullptr, false);
    }
    QMetaObject::invokeMethod(this, "adjustWidgetSize", Qt::QueuedConnection, Q_ARG(QWidget*, this));
}

void VelmarWindow::ensureCreatedMsgBanner()
{
    if (mMsgBanner || !mUi->innerVLayout)
        return;
    mMsgBanner = new VelmarBanner(mUi->innerFrame, VelmarBanner::Success, VelmarBanner::Banner);
    mMsgBanner->setBannerType(VelmarBanner::Message);
    mMsgBanner->setFixedHeight(200);
    mUi->innerVLayout->insertWidget(0, mMsgBanner);
    mMsgBanner->hide();
}

void VelmarWindow::setMsgBannerVisible(const bool& visible)
{
    ensureCreatedMsgBanner();
    if (mTemplate)
        mTemplate->setVisible(!visible);
    mMsgBanner->setVisible(visible);
    QMetaObject::invokeMethod(this, "adjustWidgetSize", Qt::QueuedConnection, Q_ARG(QWidget*, this));
    connectBannerLink(mMsgBanner, visible);
}

void VelmarWindow::adjustWidgetSize(QWidget* widget)
{
    if (widget)
        widget->adjustSize();
}

VelmarMsgBox* VelmarWindow::msgBox() const
{
    auto* templ = mContentTemplate == MsgBox ? qobject_cast<VelmarWindowTemplateMsgBox*>(mTemplate) : nullptr;
    return templ ? templ->msgBox() : nullptr;
}

VelmarScrollableMsgBox* VelmarWindow::scrollableMsgBox() const
{
    return mContentTemplate == ScrollableMsgBox ? qobject_cast<VelmarScrollableMsgBox*>(mContent) : nullptr;
}

VELMAR_CALLS_WEB_VIEW VelmarWebView* VelmarWindow::webview() const
{
    return mContentTemplate == WebView && mContent && mContent->inherits(kWebViewClass)
               ? static_cast<VelmarWebView*>(mContent)
               : nullptr;
}

VelmarButtonBox* VelmarWindow::buttonBox() const
{
    if (auto* templ = qobject_cast<VelmarWindowTemplateBase*>(mTemplate))
        return templ->getButtonBox();
    if (VelmarScrollableMsgBox* box = scrollableMsgBox())
        return box->getButtonBox();
    return nullptr;
}

QWidget* VelmarWindow::cornerContent() const
{
    if (auto* templ = qobject_cast<VelmarWindowTemplateBase*>(mTemplate))
        return templ->getCornerContent();
    if (VelmarScrollableMsgBox* box = scrollableMsgBox())
        return box->getCornerContent();
    return nullptr;
}

void VelmarWindow::setCornerContent(QWidget* widget)
{
    if (auto* templ = qobject_cast<VelmarWindowTemplateBase*>(mTemplate))
        templ->setCornerContent(widget);
    else if (VelmarScrollableMsgBox* box = scrollableMsgBox())
        box->setCornerContent(widget);
}

VelmarPushButton* VelmarWindow::addButton(const QDialogButtonBox::StandardButton& standard)
{
    VelmarButtonBox* box = buttonBox();
    return box ? box->addButton(standard) : nullptr;
}

VelmarPushButton* VelmarWindow::button(const QDialogButtonBox::StandardButton& standard) const
{
    VelmarButtonBox* box = buttonBox();
    return box ? box->button(standard) : nullptr;
}

VelmarPushButton* VelmarWindow::defaultButton() const
{
    VelmarButtonBox* box = buttonBox();
    return box ? box->defaultButton() : nullptr;
}

VelmarPushButton* VelmarWindow::getClickedButton() const
{
    VelmarButtonBox* box = buttonBox();
    return box ? box->getClickedButton() : nullptr;
}

void VelmarWindow::clearClickedButton()
{
    if (VelmarButtonBox* box = buttonBox())
        box->clearButtonBoxClicked();
}

void VelmarWindow::setButtonText(QDialogButtonBox::StandardButton standard, const QString& text)
{
    if (VelmarButtonBox* box = buttonBox())
        box->setButtonText(standard, text);
}

void VelmarWindow::setDefaultButton(QDialogButtonBox::StandardButton standard)
{
    if (VelmarButtonBox* box = buttonBox())
        box->setDefaultButton(standard);
}

void VelmarWindow::setDefaultButton(VelmarPushButton* button)
{
    if (VelmarButtonBox* box = buttonBox())
        box->setDefaultButton(button);
}

void VelmarWindow::setEnableAllButtons(bool enable)
{
    if (VelmarButtonBox* box = buttonBox())
        box->setEnableAllButtons(enable);
}

QDialogButtonBox::StandardButton VelmarWindow::standardButton(VelmarPushButton* button) const
{
    VelmarButtonBox* box = buttonBox();
    return box ? box->standardButton(button) : QDialogButtonBox::NoButton;
}

QDialogButtonBox::ButtonRole VelmarWindow::buttonRole(VelmarPushButton* button) const
{
    VelmarButtonBox* box = buttonBox();
    return box ? box->buttonRole(button) : QDialogButtonBox::NoRole;
}

QString VelmarWindow::decoratedWindowTitle() const
{
    QString title = accessibleName();
    if (title.isEmpty() && msgBox())
        title = msgBox()->getTitle();
    if (title.isEmpty() && scrollableMsgBox())
        title = scrollableMsgBox()->getTitle();
    if (title.isEmpty())
        title = windowTitle();
    return title;
}

bool VelmarWindow::msWinEvent(void* message, long* result)
{
    return nativeEvent(QByteArrayLiteral("windows_generic_MSG"), message, result);
}

void VelmarWindow::setGeometrySize(QRect geometry) { resize(geometry.size()); }

void VelmarWindow::showWindow() { showWindow(QPoint()); }

void VelmarWindow::showWindow(QPoint pos)
{
    if (!pos.isNull())
        move(pos);
    show();
    registerMessageSink();
    if (QApplication::focusWidget() && !QApplication::activeModalWidget()) {
        if (isMinimized()) {
            showNormal();
            emit restoreClicked();
        }
        QDialog::raise();
        activateWindow();
    }
}

void VelmarWindow::raise()
{
    if (isMinimized()) {
        showNormal();
        emit restoreClicked();
    }
    QDialog::raise();
}

void VelmarWindow::showMaximized()
{
    repolishOuterFrame("max");
    if (auto* titlebar = qobject_cast<VelmarTitlebarWin*>(mTitlebar))
        titlebar->showMaximized();
    setEnableSizeGrip(false);
    if (mWindowManager)
        mWindowManager->onManagedMaximized();
}

void VelmarWindow::showNormal()
{
    if (mWindowManager)
        mWindowManager->onManagedRestored();
    repolishOuterFrame("norm");
    if (auto* titlebar = qobject_cast<VelmarTitlebarWin*>(mTitlebar))
        titlebar->showNormal();
    setEnableSizeGrip(true);
}

void VelmarWindow::showMinimized()
{
    if (!mWindowManager)
        return;
    // Windows before 8 minimizes a hidden window to nowhere.
    if (KernelBelowWindows8())
        show();
    mWindowManager->onManagedMinimized();
}

void VelmarWindow::showZoomed()
{
    if (mWindowManager)
        mWindowManager->onManagedZoomed();
}

void VelmarWindow::onMaximizeClicked()
{
    showMaximized();
    emit maximizeClicked();
}

void VelmarWindow::onMinimizeClicked()
{
    showMinimized();
    emit minimizeClicked();
}

void VelmarWindow::onRestoreClicked()
{
    showNormal();
    emit restoreClicked();
}

void VelmarWindow::setEnableSizeGrip(bool enable)
{
    if (auto* grip = findChild<QSizeGrip*>())
        grip->setVisible(enable);
}

void VelmarWindow::updateWindowRegion()
{
    if (mChromeStyle != Window)
        return;
    if (mWindowManager && mWindowManager->isManagedMaximized()) {
        setMask(QRegion(rect()));
        return;
    }
    const QRect r = rect();
    const int d = 2 * kRegionRadius;
    QRegion region(r.adjusted(kRegionRadius, 0, -kRegionRadius, 0));
    region += r.adjusted(0, kRegionRadius, 0, -kRegionRadius);
    region += QRegion(QRect(r.left(), r.top(), d, d), QRegion::Ellipse);
    region += QRegion(QRect(r.right() - d + 1, r.top(), d, d), QRegion::Ellipse);
    region += QRegion(QRect(r.left(), r.bottom() - d + 1, d, d), QRegion::Ellipse);
    region += QRegion(QRect(r.right() - d + 1, r.bottom() - d + 1, d, d), QRegion::Ellipse);
    setMask(region);
}

bool VelmarWindow::handleKey(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Period && (event->modifiers() & Qt::ControlModifier)) {
        event->accept();
        return true;
    }
    if (event->key() == Qt::Key_Escape) {
        if (!ignoreEscPress) {
            ignoreEscPress = true;
            emit closeWindow();
        }
        event->accept();
        return true;
    }
    return false;
}

void VelmarWindow::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event))
        return;
    QDialog::keyPressEvent(event);
}

bool VelmarWindow::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Period && (key->modifiers() & Qt::ControlModifier)) {
            e->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
        if (handleKey(static_cast<QKeyEvent*>(e)))
            return true;
        break;
    case QEvent::Move:
        emit moveWindow(*static_cast<QMoveEvent*>(e));
        break;
    case QEvent::Resize:
        updateWindowRegion();
        emit resizeWindow(*static_cast<QResizeEvent*>(e));
        break;
    case QEvent::WindowStateChange:
        emit windowStateChanged(isMinimized() ? 1 : 0);
        updateWindowRegion();
        break;
    case QEvent::WindowActivate:
        if (mTitlebar)
            mTitlebar->setActiveWindowStyle(true);
        break;
    case QEvent::WindowDeactivate:
        if (mTitlebar)
            mTitlebar->setActiveWindowStyle(false);
        break;
    case QEvent::Polish:
    case QEvent::LanguageChange:
        setStyleSheet(getElementStyleSheet());
        break;
    default:
        break;
    }
    return QDialog::event(e);
}

void VelmarWindow::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QDialog::paintEvent(e);
}

void VelmarWindow::closeEvent(QCloseEvent* e)
{
    QDialog::closeEvent(e);
    emit closeEventTriggered();
}

void VelmarWindow::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    emit aboutToShow();
}

void VelmarWindow::registerMessageSink()
{
    const quintptr id = winId();
    if (id == mSinkWindow)
        return;
    if (mSinkWindow)
        oslayer::UnregisterMessageSink(oslayer::HwndFromNativeId(mSinkWindow));
    mSinkWindow = id;
    QPointer<VelmarWindow> self(this);
    oslayer::RegisterMessageSink(oslayer::HwndFromNativeId(id), [self](const oslayer::MSG& message, long* result) {
        oslayer::MSG copy = message;
        return self && self->msWinEvent(&copy, result);
    });
}

bool VelmarWindow::handleWindowMessage(const void* data, long* result)
{
    const auto* message = static_cast<const oslayer::MSG*>(data);
    long ignored = 0;
    long* out = result ? result : &ignored;
    switch (message->message) {
    case oslayer::WM_MENUCOMMAND:
        switch (message->wParam) {
        case 4:
            showMaximized();
            emit maximizeClicked();
            break;
        case 3:
            showMinimized();
            emit minimizeClicked();
            break;
        case 0:
            if (isMinimized() && mWindowManager && mWindowManager->isManagedMaximized())
                onMaximizeClicked();
            else if (auto* titlebar = qobject_cast<VelmarTitlebarWin*>(mTitlebar); titlebar && titlebar->isRestoreButtonVisible())
                onRestoreClicked();
            else if (mWindowManager)
                mWindowManager->onManagedRestored();
            break;
        case 6:
            emit closeWindow();
            break;
        default:
            return false;
        }
        *out = 1;
        return true;
    case oslayer::WM_SYSKEYDOWN:
        if (message->wParam == oslayer::VK_SPACE) {
            auto* titlebar = qobject_cast<VelmarTitlebarWin*>(mTitlebar);
            if (!titlebar)
                return false;
            // Opened from the event loop: a pop-up opened while the window system is still
            // delivering the key press closes again at once.
            QMetaObject::invokeMethod(
                titlebar, [titlebar] { titlebar->showWindowsSystemMenu(nullptr, -1, -1); }, Qt::QueuedConnection);
            return true;
        }
        return false;
    case oslayer::WM_MENUCHAR:
        *out = kMenuCharClose;
        return true;
    case oslayer::WM_PALETTECHANGED:
        update();
        return false;
    default:
        return false;
    }
}

bool VelmarWindow::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    if (eventType == "windows_generic_MSG")
        return handleWindowMessage(message, result) || QDialog::nativeEvent(eventType, message, result);
    oslayer::MSG translated;
    if (oslayer::TranslateNativeEvent(eventType.constData(), message, &translated))
        return handleWindowMessage(&translated, result);
    return QDialog::nativeEvent(eventType, message, result);
}

QString& VelmarWindow::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarWindow::prepForStyleReload() { mPrivateStyleSheet.clear(); }

// ---- Message windows ----------------------------------------------------------------------------

namespace {

void FillMessage(VelmarWindow* window, VelmarMsgBox::IconType icon, const QString& title, const QString& text)
{
    if (VelmarMsgBox* box = window->msgBox()) {
        box->setTitle(title);
        box->setText(text);
        box->setIcon(icon);
    }
}

void SetupFocus(VelmarWindow* window)
{
    if (window->windowManager())
        window->windowManager()->setupButtonFocus();
}

// A window that only reports the close request, for the non-modal message windows.
void RejectOnClose(VelmarWindow* window)
{
    QObject::disconnect(window, &VelmarWindow::closeWindow, window, &QDialog::rejected);
    QObject::connect(window, &VelmarWindow::closeWindow, window, &QDialog::reject);
}

QDialogButtonBox::StandardButton PromptDefault(QDialogButtonBox::StandardButton defaultButton)
{
    return defaultButton == QDialogButtonBox::NoButton ? QDialogButtonBox::No : defaultButton;
}

} // namespace

void VelmarWindow::alert(VelmarMsgBox::IconType icon, const QString& title, const QString& text,
                         const QString& buttonText, const QString& titleBarText, const QPoint& pos)
{
    auto* window = new VelmarWindow(QFlags<TitlebarItem>(Icon | Close), nullptr, MsgBox, QDialogButtonBox::Ok, Dialog,
                                    Normal);
    if (!titleBarText.isEmpty())
        window->setTitleBarText(titleBarText);
    FillMessage(window, icon, title, text);
    window->setButtonText(QDialogButtonBox::Ok, buttonText);
    window->setDefaultButton(QDialogButtonBox::Ok);
    SetupFocus(window);
    connect(window, &QDialog::finished, window, &QWidget::close);
    connect(window, &VelmarWindow::closeWindow, window, &QDialog::reject);
    if (VelmarPushButton* ok = window->button(QDialogButtonBox::Ok))
        connect(ok, &QPushButton::clicked, window, &QDialog::reject);
    window->execWindow(pos);
}

void VelmarWindow::alert(VelmarMsgBox::IconType icon, const QString& title, const QString& text,
                         const QString& buttonText)
{
    alert(icon, title, text, buttonText, QString(), QPoint());
}

VelmarWindow* VelmarWindow::alertNonModal(VelmarMsgBox::IconType icon, const QString& title, const QString& text,
                                          const QString& buttonText)
{
    auto* window = new VelmarWindow(QFlags<TitlebarItem>(Icon | Minimize | Close), nullptr, MsgBox,
                                    QDialogButtonBox::Ok, Dialog, Normal);
    FillMessage(window, icon, title, text);
    window->setButtonText(QDialogButtonBox::Ok, buttonText);
    SetupFocus(window);
    RejectOnClose(window);
    if (VelmarPushButton* ok = window->button(QDialogButtonBox::Ok))
        connect(ok, &QPushButton::clicked, window, &QDialog::reject);
    return window;
}

VelmarWindow* VelmarWindow::alertNonModalScrollable(VelmarScrollableMsgBox::IconType icon, const QString& title,
                                                    const QString& text, const QString& buttonText)
{
    auto* window = new VelmarWindow(QFlags<TitlebarItem>(Icon | Minimize | Close), nullptr, ScrollableMsgBox,
                                    QDialogButtonBox::Ok, Dialog, Normal);
    if (VelmarScrollableMsgBox* box = window->scrollableMsgBox())
        box->setup(icon, title, text);
    window->setButtonText(QDialogButtonBox::Ok, buttonText);
    SetupFocus(window);
    RejectOnClose(window);
    if (VelmarPushButton* ok = window->button(QDialogButtonBox::Ok))
        connect(ok, &QPushButton::clicked, window, &QDialog::reject);
    return window;
}

namespace {

VelmarWindow* MakePrompt(VelmarWindow* window, const QString& yesText, const QString& noText,
                         QDialogButtonBox::StandardButton defaultButton)
{
    window->setButtonText(QDialogButtonBox::Yes, yesText);
    window->setButtonText(QDialogButtonBox::No, noText);
    window->setDefaultButton(PromptDefault(defaultButton));
    SetupFocus(window);
    if (VelmarPushButton* yes = window->button(QDialogButtonBox::Yes))
        QObject::connect(yes, &QPushButton::clicked, window, &QDialog::accept);
    if (VelmarPushButton* no = window->button(QDialogButtonBox::No))
        QObject::connect(no, &QPushButton::clicked, window, &QDialog::reject);
    return window;
}

} // namespace

int VelmarWindow::prompt(VelmarMsgBox::IconType icon, const QString& titleBarText, const QString& title,
                         const QString& text, const QString& yesText, const QString& noText,
                         QDialogButtonBox::StandardButton defaultButton)
{
    auto* window = new VelmarWindow(QFlags<TitlebarItem>(Icon | Close), nullptr, MsgBox,
                                    QDialogButtonBox::Yes | QDialogButtonBox::No, Dialog, Normal);
    if (!titleBarText.isEmpty())
        window->setTitleBarText(titleBarText);
    FillMessage(window, icon, title, text);
    MakePrompt(window, yesText, noText, defaultButton);
    connect(window, &QDialog::finished, window, &QWidget::close);
    connect(window, &QDialog::rejected, window, &QWidget::close);
    return window->execWindow(QPoint());
}

int VelmarWindow::prompt(VelmarMsgBox::IconType icon, const QString& title, const QString& text,
                         const QString& yesText, const QString& noText, QDialogButtonBox::StandardButton defaultButton)
{
    return prompt(icon, QString(), title, text, yesText, noText, defaultButton);
}

VelmarWindow* VelmarWindow::promptNonModal(VelmarMsgBox::IconType icon, const QString& title, const QString& text,
                                           const QString& yesText, const QString& noText,
                                           QDialogButtonBox::StandardButton defaultButton)
{
    auto* window = new VelmarWindow(QFlags<TitlebarItem>(Icon | Minimize | Close), nullptr, MsgBox,
                                    QDialogButtonBox::Yes | QDialogButtonBox::No, Dialog, Normal);
    FillMessage(window, icon, title, text);
    MakePrompt(window, yesText, noText, defaultButton);
    RejectOnClose(window);
    return window;
}

VelmarWindow* VelmarWindow::promptNonModalScrollable(VelmarScrollableMsgBox::IconType icon, const QString& title,
                                                     const QString& text, const QString& yesText,
                                                     const QString& noText,
                                                     QDialogButtonBox::StandardButton defaultButton)
{
    auto* window = new VelmarWindow(QFlags<TitlebarItem>(Icon | Minimize | Close), nullptr, ScrollableMsgBox,
                                    QDialogButtonBox::Yes | QDialogButtonBox::No, Dialog, Normal);
    if (VelmarScrollableMsgBox* box = window->scrollableMsgBox())
        box->setup(icon, title, text);
    MakePrompt(window, yesText, noText, defaultButton);
    RejectOnClose(window);
    return window;
}

} // namespace UIToolkit
} // namespace Velmar
