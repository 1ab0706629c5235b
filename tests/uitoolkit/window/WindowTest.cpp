// The frameless window on the X server: the setup's web view window, chrome styles, Esc and
// shortcuts, the modal alert and prompt, the system menu by Alt+Space, minimizing by the
// machine's version, the maximized frame, splash windows and the message banner.

#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarMsgBox.h"
#include "UIToolkit/VelmarPushButton.h"
#include "UIToolkit/VelmarTitlebarWin.h"
#include "UIToolkit/VelmarWebView.h"
#include "UIToolkit/VelmarWindow.h"
#include "UIToolkit/VelmarWindowManager.h"
#include "oslayer/desktop/SystemMenu.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QShortcut>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace Velmar::UIToolkit;

namespace {

using Items = QFlags<VelmarWindow::TitlebarItem>;
constexpr Items kSetupItems = Items(VelmarWindow::Minimize | VelmarWindow::Close);
constexpr Items kAllItems = Items(VelmarWindow::Icon | VelmarWindow::Minimize | VelmarWindow::Maximize | VelmarWindow::Close);

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }

    // A window that outlives its closing, for looking at it afterwards.
    static std::unique_ptr<VelmarWindow> make(Items items, VelmarWindow::ContentTemplate templ,
                                              VelmarWindow::ChromeStyle style,
                                              QFlags<QDialogButtonBox::StandardButton> buttons = {})
    {
        auto window = std::make_unique<VelmarWindow>(items, nullptr, templ, buttons, style);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        return window;
    }

    static void key(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }
};

// Runs `inside` on the first modal window once the modal loop runs.
void WhenModal(std::function<void(VelmarWindow*)> inside)
{
    QTimer::singleShot(0, [inside] {
        ASSERT_TRUE(VelmarUiTest::WaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
        auto* window = qobject_cast<VelmarWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
        inside(window);
    });
}

TEST_F(WindowTest, TheSetupsWebViewWindow)
{
    auto window = make(kSetupItems, VelmarWindow::WebView, VelmarWindow::Window);
    EXPECT_EQ(window->objectName(), "VelmarWindow_WebView");
    EXPECT_FALSE(window->testAttribute(Qt::WA_TranslucentBackground));
    ASSERT_NE(window->webview(), nullptr);
    EXPECT_EQ(window->content(), window->webview());
    EXPECT_EQ(window->windowManager()->managedFunctionalities(),
              QFlags<VelmarWindowManager::Functionality>(VelmarWindowManager::Movable));
    EXPECT_EQ(window->borderWidths(), QMargins(7, 7, 9, 9));
    window->setFixedSize(808, 659);
    window->setTitleBarText(QStringLiteral("Velmar Installer"));
    window->showWindow(QPoint());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->windowTitle(), "Velmar Installer");
    EXPECT_EQ(window->windowIconText(), "Velmar Installer");
    // Corners of radius 4 cut from the window.
    const QRegion mask = window->mask();
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(807, 658)));
    EXPECT_TRUE(mask.contains(QPoint(4, 0)));
    EXPECT_TRUE(mask.contains(QPoint(0, 4)));
    EXPECT_TRUE(mask.contains(QPoint(404, 330)));
    // The window system draws no frame: Motif hints with decorations 0.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("_MOTIF_WM_HINTS")});
    ASSERT_TRUE(xprop.waitForFinished(10000)) << "xprop is missing (scripts/install-deps.sh installs x11-utils)";
    const QString hints = QString::fromLatin1(xprop.readAllStandardOutput()).section(QLatin1Char('='), 1);
    const QStringList fields = hints.split(QLatin1Char(','), Qt::SkipEmptyParts);
    ASSERT_GE(fields.size(), 3) << hints.toStdString();
    EXPECT_TRUE(fields[0].trimmed().toUInt(nullptr, 16) & 2) << hints.toStdString();
    EXPECT_EQ(fields[2].trimmed().toUInt(nullptr, 16), 0u) << hints.toStdString();
}

TEST_F(WindowTest, ChromeStylesAndTheirBorders)
{
    const struct {
        int style;
        const char* property;
        bool translucent;
        QMargins borders;
        bool titlebar;
    } cases[] = {
        {0, "dialog", true, {8, 7, 10, 9}, true},
        {1, "dialog", true, {8, 7, 10, 9}, true},
        {2, "window", false, {7, 7, 9, 9}, true},
        {3, "splash", true, {0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        auto window = make(kAllItems, VelmarWindow::Custom, VelmarWindow::ChromeStyle(c.style));
        QFrame* outer = window->findChild<QFrame*>(QStringLiteral("outerFrame"));
        EXPECT_EQ(outer->property("chromeStyle").toString(), c.property) << c.style;
        EXPECT_EQ(window->testAttribute(Qt::WA_TranslucentBackground), c.translucent) << c.style;
        EXPECT_EQ(window->borderWidths(), c.borders) << c.style;
        EXPECT_EQ(window->titlebar() != nullptr, c.titlebar) << c.style;
        EXPECT_EQ(window->isManagerEnabled(), c.titlebar) << c.style;
    }
}

TEST_F(WindowTest, EscAsksToCloseOnceAndCtrlPeriodIsSwallowed)
{
    auto window = make(kAllItems, VelmarWindow::Custom, VelmarWindow::Dialog);
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_Period), window.get());
    QSignalSpy fired(shortcut, &QShortcut::activated);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    QSignalSpy close(window.get(), &VelmarWindow::closeWindow);
    QSignalSpy rejected(window.get(), &QDialog::rejected);
    key(window.get(), Qt::Key_Escape);
    key(window.get(), Qt::Key_Escape);
    EXPECT_EQ(close.count(), 1);
    // The request reaches rejected() from the event loop, and the dialog stays.
    EXPECT_TRUE(rejected.wait(5000));
    EXPECT_TRUE(window->isVisible());
    key(window.get(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_EQ(fired.count(), 0);
}

TEST_F(WindowTest, AlertWithoutTitleHidesTheTitleLabelAndKeepsTheCaption)
{
    bool checked = false;
    WhenModal([&checked](VelmarWindow* window) {
        VelmarMsgBox* box = window->msgBox();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->getTitleLabel()->isHidden());
        EXPECT_EQ(box->getText(), "Something failed.");
        EXPECT_EQ(box->iconType(), VelmarMsgBox::Error);
        EXPECT_EQ(window->windowTitle(), "application_name");
        EXPECT_EQ(window->button(QDialogButtonBox::Ok)->text(), "Exit");
        EXPECT_EQ(window->defaultButton(), window->button(QDialogButtonBox::Ok));
        // Alerts are the dialog look, 600 logical pixels of message.
        EXPECT_EQ(box->width(), 600);
        checked = true;
        key(window, Qt::Key_Return);
    });
    VelmarWindow::alert(VelmarMsgBox::Error, QString(), QStringLiteral("Something failed."), QStringLiteral("Exit"),
                        QString(), QPoint());
    EXPECT_TRUE(checked);
}

TEST_F(WindowTest, PromptAnswersByButtonCloseButtonAndEsc)
{
    enum Way { CloseButton, Esc, TabToYes };
    const struct {
        Way way;
        int result;
    } cases[] = {{CloseButton, QDialog::Rejected}, {Esc, QDialog::Rejected}, {TabToYes, QDialog::Accepted}};
    for (const auto& c : cases) {
        WhenModal([way = c.way](VelmarWindow* window) {
            VelmarPushButton* yes = window->button(QDialogButtonBox::Yes);
            VelmarPushButton* no = window->button(QDialogButtonBox::No);
            EXPECT_EQ(window->defaultButton(), no);
            EXPECT_EQ(no->getButtonType(), VelmarPushButton::ButtonPrimary);
            switch (way) {
            case CloseButton:
                qobject_cast<VelmarTitlebarWin*>(window->titlebar())->form()->btnClose->click();
                break;
            case Esc:
                key(window, Qt::Key_Escape);
                break;
            case TabToYes:
                for (int i = 0; i < 10 && QApplication::focusWidget() != yes; ++i)
                    key(window, Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(), yes);
                EXPECT_TRUE(yes->isDefault());
                key(window, Qt::Key_Return);
                break;
            }
        });
        EXPECT_EQ(VelmarWindow::prompt(VelmarMsgBox::Notice, QStringLiteral("Title"), QStringLiteral("Sure?"),
                                       QStringLiteral("Yes"), QStringLiteral("No"), QDialogButtonBox::NoButton),
                  c.result)
            << c.way;
    }
}

TEST_F(WindowTest, AltSpaceOpensTheSystemMenuWhoseChoicesReachTheWindow)
{
    auto window = make(kAllItems, VelmarWindow::Custom, VelmarWindow::Window);
    window->resize(500, 300);
    window->showWindow(QPoint(100, 100));
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    QProcess user;
    user.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+space")});
    ASSERT_TRUE(user.waitForFinished(10000)) << "xdotool is missing (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(VelmarUiTest::WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QWidget* bar = window->titleBar();
    EXPECT_EQ(menu->pos(), bar->mapToGlobal(QPoint(0, bar->height())));
    QSignalSpy minimized(window.get(), &VelmarWindow::minimizeClicked);
    menu->actions().at(3)->trigger(); // Minimize
    ASSERT_TRUE(minimized.wait(5000));
    EXPECT_TRUE(window->isMinimized());

    // Position 0 on a minimized window that the manager had maximized: maximized again.
    window->showNormal();
    window->showMaximized();
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    oslayer::MSG restore;
    restore.message = oslayer::WM_MENUCOMMAND;
    restore.wParam = 0;
    long result = 0;
    EXPECT_TRUE(window->msWinEvent(&restore, &result));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(window->windowManager()->isManagedMaximized());
    EXPECT_FALSE(window->isMinimized());
    QSignalSpy close(window.get(), &VelmarWindow::closeWindow);
    oslayer::MSG closeChoice = restore;
    closeChoice.wParam = 6;
    EXPECT_TRUE(window->msWinEvent(&closeChoice, &result));
    EXPECT_EQ(close.count(), 1);
    oslayer::MSG other = restore;
    other.wParam = 1;
    EXPECT_FALSE(window->msWinEvent(&other, &result));
}

TEST_F(WindowTest, ShowMinimizedShowsFirstOnlyBeforeWindows8)
{
    const QString root = qEnvironmentVariable("VELMAR_MACHINE_ROOT");
    ASSERT_FALSE(root.isEmpty());
    QDir().mkpath(root + QStringLiteral("/system"));
    const struct {
        const char* version;
        bool shown;
    } cases[] = {{"major=6\nminor=1\n", true}, {"major=10\nminor=0\n", false}};
    for (const auto& c : cases) {
        QFile file(root + QStringLiteral("/system/osversion"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.version);
        file.close();
        auto window = make(kSetupItems, VelmarWindow::Custom, VelmarWindow::Window);
        window->showMinimized();
        EXPECT_EQ(window->isVisible(), c.shown) << c.version;
        EXPECT_TRUE(window->isMinimized()) << c.version;
    }
}

TEST_F(WindowTest, TheMaximizedMainWindowFrameIsDark)
{
    auto window = make(kAllItems, VelmarWindow::Custom, VelmarWindow::Window);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    window->showMaximized();
    QFrame* outer = window->findChild<QFrame*>(QStringLiteral("outerFrame"));
    EXPECT_EQ(outer->property("style").toString(), "max");
    EXPECT_EQ(window->mask(), QRegion(window->rect()));
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] {
        const QImage pixels = VelmarUiTest::ServerPixels(window.get());
        // Below the caption, where no content covers the frame.
        return VelmarUiTest::Hex(pixels.pixel(pixels.width() / 2, pixels.height() - 5)) == "#393c39";
    }));
    window->showNormal();
    EXPECT_EQ(outer->property("style").toString(), "norm");
}

TEST_F(WindowTest, SplashHasNoCaptionAndTheMessageBannerCoversTheTemplate)
{
    auto splash = make(kAllItems, VelmarWindow::Custom, VelmarWindow::Splash);
    EXPECT_TRUE(splash->titlebarButtons().isEmpty());
    splash->setTitleBarText(QStringLiteral("Splash"));
    EXPECT_EQ(splash->windowIconText(), "Splash");
    EXPECT_TRUE(splash->windowTitle().isEmpty());

    auto window = make(kAllItems, VelmarWindow::MsgBox, VelmarWindow::Dialog, QDialogButtonBox::Ok);
    window->show();
    window->setMsgBannerText(QStringLiteral("Message"));
    window->setMsgBannerVisible(true);
    EXPECT_TRUE(window->msgBannerVisible());
    EXPECT_EQ(window->msgBannerIconType(), VelmarBanner::Success);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->msgBox()->parentWidget()->isHidden());
    auto* banner = window->findChild<VelmarBanner*>();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->height(), 200);
    EXPECT_EQ(banner->getBannerType(), VelmarBanner::Message);
    window->setMsgBannerVisible(false);
    EXPECT_FALSE(window->msgBox()->parentWidget()->isHidden());
    EXPECT_EQ(window->bannerIconType(), VelmarBanner::IconUninitialized);
}

TEST_F(WindowTest, RightToLeftKeepsTheTitleCentredAndTheHitTestUnderThePointer)
{
    QApplication::setLayoutDirection(Qt::RightToLeft);
    struct Restore {
        ~Restore() { QApplication::setLayoutDirection(Qt::LeftToRight); }
    } restore;
    auto window = make(kSetupItems, VelmarWindow::Custom, VelmarWindow::Window);
    window->setTitleBarText(QStringLiteral("Velmar Installer"));
    window->setGeometry(200, 150, 500, 300);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    ASSERT_EQ(window->titleBar()->layoutDirection(), Qt::RightToLeft);
    QWidget* bar = window->titleBar();
    VelmarTitlebarWinForm* form = qobject_cast<VelmarTitlebarWin*>(window->titlebar())->form();
    const int centre = form->lblWindowTitle->mapTo(bar, form->lblWindowTitle->rect().center()).x();
    EXPECT_LE(std::abs(centre - bar->width() / 2), 1);
    EXPECT_LT(form->btnClose->mapTo(bar, QPoint(0, 0)).x(), bar->width() / 2);
    QSignalSpy close(window.get(), &VelmarWindow::closeWindow);
    QTest::mouseClick(form->btnClose, Qt::LeftButton);
    EXPECT_EQ(close.count(), 1);
    // The border under the pointer is the one hit, whatever the layout direction.
    VelmarWindowManager* manager = window->windowManager();
    const QRect inner = window->rect().marginsRemoved(window->borderWidths());
    EXPECT_TRUE(manager->hitBorder(QPoint(inner.left() - 10, 150)));
    EXPECT_FALSE(manager->hitBorder(QPoint(inner.left() - 11, 150)));
}

// The chrome at a scale factor, in a child process on an X server of its own.
TEST_F(WindowTest, HighDpiScalesTheChromeInDevicePixels)
{
    if (qEnvironmentVariableIsSet("VELMAR_HIGH_DPI_CHILD")) {
        const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
        auto window = make(kAllItems, VelmarWindow::Custom, VelmarWindow::Window);
        window->setGeometry(100, 100, 500, 300);
        ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
        QWidget* bar = window->titleBar();
        EXPECT_EQ(bar->height(), 35);
        const QImage pixels = VelmarUiTest::ServerPixels(bar);
        EXPECT_EQ(pixels.height(), qRound(35 * scale)) << scale;
        VelmarWindowManager* manager = window->windowManager();
        const QRect inner = window->rect().marginsRemoved(window->borderWidths());
        EXPECT_TRUE(manager->hitBorder(QPoint(inner.left() - 10, 150)));
        EXPECT_FALSE(manager->hitBorder(QPoint(inner.left() - 11, 150)));
        EXPECT_FALSE(window->mask().contains(QPoint(0, 0)));
        EXPECT_TRUE(window->mask().contains(QPoint(4, 0)));
        std::unique_ptr<VelmarWindow> alert(VelmarWindow::alertNonModal(
            VelmarMsgBox::Error, QStringLiteral("Title"), QStringLiteral("Text"), QStringLiteral("Exit")));
        alert->setAttribute(Qt::WA_DeleteOnClose, false);
        alert->show();
        EXPECT_EQ(alert->msgBox()->width(), 600);
        return;
    }
    // Scale 1 is every other test of this program.
    for (const char* scale : {"1.5", "2"}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        environment.insert(QStringLiteral("VELMAR_HIGH_DPI_CHILD"), QStringLiteral("1"));
        environment.remove(QStringLiteral("DISPLAY"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("xvfb-run"),
                    {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 2048x1440x24"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=WindowTest.HighDpiScalesTheChromeInDevicePixels")});
        ASSERT_TRUE(child.waitForFinished(60000)) << scale;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << scale;
        EXPECT_EQ(child.exitCode(), 0) << scale;
    }
}

} // namespace
