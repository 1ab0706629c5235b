// The title bar and the window manager of frameless windows on the X server: border hit test and
// cursors, dragging, maximizing by hand, the system menu, the primary button following focus and
// the caption's look.

#include "UIToolkit/VelmarPushButton.h"
#include "UIToolkit/VelmarTitlebarWin.h"
#include "UIToolkit/VelmarWindow.h"
#include "UIToolkit/VelmarWindowManager.h"
#include "oslayer/Windows.h"
#include "oslayer/desktop/SystemMenu.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace Velmar::UIToolkit;

namespace {

using Items = QFlags<VelmarWindow::TitlebarItem>;
constexpr Items kAllItems = Items(VelmarWindow::Icon | VelmarWindow::Minimize | VelmarWindow::Maximize | VelmarWindow::Close);
constexpr Items kMinimizeClose = Items(VelmarWindow::Minimize | VelmarWindow::Close);

class TitlebarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
    void TearDown() override
    {
        delete window;
        oslayer::ResetWindowsForTesting();
    }

    VelmarWindow* make(Items items, VelmarWindow::ChromeStyle style = VelmarWindow::Dialog)
    {
        window = new VelmarWindow(items, nullptr, VelmarWindow::Custom, QDialogButtonBox::NoButton, style);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setGeometry(200, 150, 500, 300);
        return window;
    }

    VelmarTitlebarWin* titlebar() const { return qobject_cast<VelmarTitlebarWin*>(window->titlebar()); }
    QWidget* container() const { return window->titleBar(); }

    // A mouse event at `local` of `target`, its global position taken from `global` when given.
    static void mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button,
                      Qt::MouseButtons buttons, QPoint global = QPoint(-1, -1))
    {
        if (global == QPoint(-1, -1))
            global = target->mapToGlobal(local);
        QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    VelmarWindow* window = nullptr;
};

TEST_F(TitlebarTest, BorderHitReachesTenPixelsEitherSideOfTheInnerRectangle)
{
    make(kAllItems);
    VelmarWindowManager* manager = window->windowManager();
    ASSERT_NE(manager, nullptr);
    const QMargins borders = window->borderWidths();
    EXPECT_EQ(borders, QMargins(8, 7, 10, 9));
    const QRect inner = window->rect().marginsRemoved(borders);
    const int midY = inner.center().y();
    const int midX = inner.center().x();
    const struct {
        QPoint pos;
        bool hit;
    } cases[] = {
        {{inner.left() - 10, midY}, true},  {{inner.left() - 11, midY}, false},
        {{inner.left() + 10, midY}, true},  {{inner.left() + 11, midY}, false},
        {{midX, inner.top() - 7}, true},    {{midX, inner.top() + 11}, false},
        {{inner.x() + inner.width() + 10, midY}, true}, {{inner.x() + inner.width() - 11, midY}, false},
        {{midX, inner.y() + inner.height() - 10}, true}, {{midX, inner.y() + inner.height() + 11}, false},
        {{midX, midY}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager->hitBorder(c.pos), c.hit) << c.pos.x() << "," << c.pos.y();
}

TEST_F(TitlebarTest, PointerOverABorderShowsTheMatchingResizeCursor)
{
    make(kAllItems);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    const QRect inner = window->rect().marginsRemoved(window->borderWidths());
    const int right = inner.x() + inner.width();
    const int bottom = inner.y() + inner.height();
    const struct {
        QPoint pos;
        Qt::CursorShape shape;
    } cases[] = {
        {{inner.left(), 150}, Qt::SizeHorCursor},
        {{right, 150}, Qt::SizeHorCursor},
        {{250, inner.top()}, Qt::SizeVerCursor},
        {{250, bottom}, Qt::SizeVerCursor},
        {{inner.left(), inner.top()}, Qt::SizeFDiagCursor},
        {{right, bottom}, Qt::SizeFDiagCursor},
        {{right, inner.top()}, Qt::SizeBDiagCursor},
        {{inner.left(), bottom}, Qt::SizeBDiagCursor},
        {{250, 150}, Qt::ArrowCursor},
    };
    for (const auto& c : cases) {
        mouse(window, QEvent::MouseMove, c.pos, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(window->cursor().shape(), c.shape) << c.pos.x() << "," << c.pos.y();
    }
}

TEST_F(TitlebarTest, LeftBorderDragStopsAtTheMinimumWidthWithTheRightEdgeStill)
{
    make(kAllItems);
    window->setMinimumWidth(300);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    window->setGeometry(200, 150, 500, 300);
    const QRect before = window->geometry();
    const QPoint onBorder(window->borderWidths().left(), 150);
    const QPoint global = window->mapToGlobal(onBorder);
    mouse(window, QEvent::MouseMove, onBorder, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(window->cursor().shape(), Qt::SizeHorCursor);
    mouse(window, QEvent::MouseButtonPress, onBorder, Qt::LeftButton, Qt::LeftButton);
    // 100 px in: the window narrows from the left.
    mouse(window, QEvent::MouseMove, onBorder, Qt::NoButton, Qt::LeftButton, global + QPoint(100, 0));
    EXPECT_EQ(window->geometry(), QRect(before.x() + 100, before.y(), before.width() - 100, before.height()));
    // 400 px in: stopped at the minimum width, the right edge where it was.
    mouse(window, QEvent::MouseMove, onBorder, Qt::NoButton, Qt::LeftButton, global + QPoint(400, 0));
    EXPECT_EQ(window->width(), 300);
    EXPECT_EQ(window->geometry().right(), before.right());
    mouse(window, QEvent::MouseButtonRelease, onBorder, Qt::LeftButton, Qt::NoButton, global + QPoint(400, 0));
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TitlebarTest, TitleBarDragMovesAndATitleBarOffEveryScreenComesBackOnRelease)
{
    make(kMinimizeClose);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    const QPoint start(60, 12);
    const QPoint global = container()->mapToGlobal(start);
    const QPoint before = window->pos();
    mouse(container(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton, global);
    mouse(container(), QEvent::MouseMove, start, Qt::NoButton, Qt::LeftButton, global + QPoint(30, 20));
    EXPECT_EQ(window->pos(), before + QPoint(30, 20));
    // Far below the screen: the move clamp keeps its top at the bottom of the work area, the title
    // bar is off every screen, and the release pulls the whole window back.
    mouse(container(), QEvent::MouseMove, start, Qt::NoButton, Qt::LeftButton, global + QPoint(30, 5000));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_GT(window->y(), area.bottom() - window->borderWidths().top());
    mouse(container(), QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton, global + QPoint(30, 5000));
    EXPECT_TRUE(area.contains(window->geometry())) << window->geometry().y();
}

TEST_F(TitlebarTest, MaximizeLeavesOnePixelForAnAutoHideBarAndRestoreReturnsTheSavedGeometry)
{
    const auto monitors = VelmarUiTest::MonitorOfScreen();
    make(kAllItems);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    oslayer::AddTaskbarForTesting(oslayer::RECT {area.left(), area.bottom() - 39, area.right() + 1, area.bottom() + 1},
                                  oslayer::ABE_BOTTOM, true);
    const QRect normal = window->geometry();
    window->showMaximized();
    EXPECT_TRUE(window->windowManager()->isManagedMaximized());
    EXPECT_EQ(window->geometry(), area.adjusted(0, 0, 0, -1));
    EXPECT_FALSE(window->windowManager()->managedFunctionalities().testFlag(VelmarWindowManager::Movable));
    window->showNormal();
    EXPECT_EQ(window->geometry(), normal);
    EXPECT_TRUE(window->windowManager()->managedFunctionalities().testFlag(VelmarWindowManager::Movable));
}

TEST_F(TitlebarTest, MaximizeWithoutAnAutoHideBarTakesTheWorkAreaAndANeverSavedRestoreKeepsTheGeometry)
{
    const auto monitors = VelmarUiTest::MonitorOfScreen();
    make(kAllItems);
    // A taskbar that stays: no pixel is left for it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    oslayer::AddTaskbarForTesting(oslayer::RECT {area.left(), area.bottom() - 39, area.right() + 1, area.bottom() + 1},
                                  oslayer::ABE_BOTTOM, false);
    const QRect own = window->geometry();
    window->windowManager()->onManagedRestored();
    EXPECT_EQ(window->geometry(), own);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    window->showMaximized();
    EXPECT_EQ(window->geometry(), area);
}

TEST_F(TitlebarTest, MinimizeAndCloseItemsHideMaximizeAndRestoreAndDoubleClickAsksToRestore)
{
    make(kMinimizeClose);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    VelmarTitlebarWinForm* form = titlebar()->form();
    EXPECT_FALSE(form->btnMaximize->isVisible());
    EXPECT_FALSE(form->btnRestore->isVisible());
    EXPECT_TRUE(form->btnMinimize->isVisible());
    EXPECT_FALSE(form->windowIcon->isVisible());
    EXPECT_EQ(window->windowManager()->managedFunctionalities(),
              QFlags<VelmarWindowManager::Functionality>(VelmarWindowManager::Movable));
    QSignalSpy restore(titlebar(), &VelmarTitlebarBase::restoreBtnClicked);
    QSignalSpy maximize(titlebar(), &VelmarTitlebarBase::maximizeBtnClicked);
    mouse(container(), QEvent::MouseButtonDblClick, QPoint(100, 12), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(restore.count(), 1);
    EXPECT_EQ(maximize.count(), 0);
    // Nothing listens: the window keeps its state.
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->titlebarButtons().size(), 4);
}

TEST_F(TitlebarTest, SystemMenuGreysByStateAndShowsCloseBold)
{
    make(kAllItems);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    struct Expect {
        bool restore, move, size, minimize, maximize, close;
    };
    auto check = [this](const Expect& e, const char* when) {
        ASSERT_TRUE(titlebar()->showWindowsSystemMenu(nullptr, -1, -1)) << when;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << when;
        QList<QAction*> items;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                items.append(action);
        ASSERT_EQ(items.size(), 6);
        const bool expected[] = {e.restore, e.move, e.size, e.minimize, e.maximize, e.close};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(items[i]->isEnabled(), expected[i]) << when << ": " << items[i]->text().toStdString();
        EXPECT_EQ(menu->defaultAction(), items[5]) << when;
        EXPECT_TRUE(items[5]->font().bold()) << when;
        // At the container's bottom-left corner.
        EXPECT_EQ(menu->pos(), container()->mapToGlobal(QPoint(0, container()->height()))) << when;
        menu->close();
    };
    check({false, false, false, true, true, true}, "normal");
    window->showMaximized();
    check({true, false, false, true, false, true}, "maximized");
}

TEST_F(TitlebarTest, FocusMakesAPushButtonPrimaryAndLeavingTheButtonsGivesItBack)
{
    window = new VelmarWindow(kAllItems, nullptr, VelmarWindow::MsgBox, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* field = new QLineEdit;
    window->setCornerContent(field);
    window->windowManager()->setupButtonFocus();
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    VelmarPushButton* ok = window->button(QDialogButtonBox::Ok);
    VelmarPushButton* cancel = window->button(QDialogButtonBox::Cancel);
    ASSERT_TRUE(ok && cancel);
    ok->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(ok->isDefault());
    cancel->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_EQ(cancel->getButtonType(), VelmarPushButton::ButtonPrimary);
    EXPECT_FALSE(ok->isDefault());
    EXPECT_EQ(ok->getButtonType(), VelmarPushButton::ButtonSecondary);
    field->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->getButtonType(), VelmarPushButton::ButtonPrimary);
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_EQ(cancel->getButtonType(), VelmarPushButton::ButtonSecondary);
}

TEST_F(TitlebarTest, CaptionLook)
{
    make(kAllItems, VelmarWindow::Window);
    window->setTitleBarText(QString(6, QChar(0x2588)));
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    QWidget* bar = container();
    EXPECT_EQ(bar->height(), 35);
    for (QObject* button : window->titlebarButtons()) {
        auto* widget = static_cast<QWidget*>(button);
        if (widget->isVisible())
            EXPECT_EQ(widget->size(), QSize(35, 35)) << widget->objectName().toStdString();
    }
    QLabel* title = titlebar()->form()->lblWindowTitle;
    const QPoint inBar = title->mapTo(bar, title->rect().center());
    QImage pixels = VelmarUiTest::ServerPixels(bar);
    EXPECT_EQ(VelmarUiTest::Hex(pixels.pixel(inBar)), "#ffffff");
    EXPECT_EQ(VelmarUiTest::Hex(pixels.pixel(bar->width() / 2, 2)), "#141b20");
    EXPECT_EQ(VelmarUiTest::Hex(pixels.pixel(30, 2)), "#141b20");
    // Rounded top corners: the very corner is not the bar's colour, a few pixels in it is.
    EXPECT_NE(VelmarUiTest::Hex(pixels.pixel(0, 0)), "#141b20");
    EXPECT_EQ(VelmarUiTest::Hex(pixels.pixel(4, 4)), "#141b20");
    titlebar()->setActiveWindowStyle(false);
    pixels = VelmarUiTest::ServerPixels(bar);
    EXPECT_EQ(VelmarUiTest::Hex(pixels.pixel(inBar)), "#c3c6ce");
}

TEST_F(TitlebarTest, ALongTitleIsCentredAndElidedAtTheRight)
{
    make(kMinimizeClose, VelmarWindow::Window);
    const QString longTitle = QString(300, QLatin1Char('W'));
    window->setTitleBarText(longTitle);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window));
    QLabel* title = titlebar()->form()->lblWindowTitle;
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    EXPECT_TRUE(title->text().startsWith(QLatin1String("WWW")));
    EXPECT_EQ(window->windowTitle(), longTitle);
    const int centre = title->mapTo(container(), title->rect().center()).x();
    EXPECT_LE(std::abs(centre - container()->width() / 2), 1);
}

} // namespace
