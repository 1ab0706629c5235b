// The tab widget on the X server: equal tab widths between the limits, what narrow tabs hide, the
// 15-tab limit, closing and moving by the close button, hover states and plain inserted tabs.

#include "UIToolkit/VelmarTab.h"
#include "UIToolkit/VelmarTabBar.h"
#include "UIToolkit/VelmarTabCloseButton.h"
#include "UIToolkit/VelmarTabIcon.h"
#include "UIToolkit/VelmarTabWidget.h"
#include "uitoolkit/support/ScaledChild.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <gtest/gtest.h>

using namespace Velmar::UIToolkit;

namespace {

class TabsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }

    // A shown tab widget `width` pixels wide with `tabs` tabs, the last one current.
    VelmarTabWidget* make(int width, int tabs)
    {
        widget = std::make_unique<VelmarTabWidget>();
        widget->setFixedWidth(width);
        for (int i = 0; i < tabs; ++i)
            widget->addTab(new QLabel(QStringLiteral("page %1").arg(i)), QString());
        EXPECT_TRUE(VelmarUiTest::ShowAndActivate(widget.get()));
        QCoreApplication::processEvents();
        return widget.get();
    }
    VelmarTabBar* bar() const { return widget->tabBar(); }
    VelmarTab* tab(int i) const { return bar()->velmarTab(i); }
    std::vector<int> rectWidths() const
    {
        std::vector<int> widths;
        for (int i = 0; i < bar()->count(); ++i)
            widths.push_back(bar()->tabRect(i).width());
        return widths;
    }
    std::vector<int> tabWidths() const
    {
        std::vector<int> widths;
        for (int i = 0; i < bar()->count(); ++i)
            widths.push_back(tab(i)->width());
        return widths;
    }

    std::unique_ptr<VelmarTabWidget> widget;
};

// A left-button mouse event on `target` that, ignored, travels up to the tab and the bar.
void Mouse(QWidget* target, QEvent::Type type, QPoint pos)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, target->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(TabsTest, TwoTabsOn330PixelsAre150WideWithEverythingShown)
{
    make(330, 2);
    EXPECT_EQ(rectWidths(), (std::vector<int>{150, 150}));
    EXPECT_EQ(tabWidths(), (std::vector<int>{150, 150}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(tab(i)->closeButton()->isVisible());
        EXPECT_TRUE(tab(i)->iconButton()->isVisible());
        EXPECT_TRUE(tab(i)->findChild<QLabel*>(QStringLiteral("lblTitle"))->isVisible());
    }
}

TEST_F(TabsTest, FourNarrowTabsShareTheLeftoverAndOnlyTheCurrentKeepsItsCloseButton)
{
    make(360, 4);
    EXPECT_EQ(rectWidths(), (std::vector<int>{83, 83, 82, 82}));
    EXPECT_EQ(tabWidths(), (std::vector<int>{83, 82, 82, 82}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tab(i)->closeButton()->isVisible(), i == 3) << i;
}

TEST_F(TabsTest, WidthsStayBetweenTheLimitsAndTheBarStopsAtFifteenTabs)
{
    make(330, 16);
    ASSERT_EQ(widget->count(), 15);
    EXPECT_FALSE(widget->allowAddTab());
    for (int width : tabWidths())
        EXPECT_EQ(width, VelmarTabBar::MIN_TAB_WIDTH);
    // The current tab keeps its close button and loses its icon; the others centre their icon.
    EXPECT_TRUE(tab(14)->closeButton()->isVisible());
    EXPECT_FALSE(tab(14)->iconButton()->isVisible());
    EXPECT_FALSE(tab(0)->closeButton()->isVisible());
    EXPECT_TRUE(tab(0)->iconButton()->isVisible());
    EXPECT_FALSE(tab(0)->findChild<QLabel*>(QStringLiteral("lblTitle"))->isVisible());

    auto* plus = widget->findChild<QPushButton*>(QStringLiteral("btnPlusTab"));
    widget->repaint();
    EXPECT_FALSE(plus->isEnabled());
    EXPECT_EQ(plus->x(), bar()->sizeHint().width() + 4);

    make(500, 2);
    EXPECT_EQ(rectWidths(), (std::vector<int>{176, 176}));
    EXPECT_EQ(tabWidths(), (std::vector<int>{176, 176}));
    widget->repaint();
    EXPECT_TRUE(widget->findChild<QPushButton*>(QStringLiteral("btnPlusTab"))->isEnabled());
}

TEST_F(TabsTest, TheCloseButtonMovesATabWhenDraggedAndClosesItWhenClicked)
{
    make(500, 2);
    widget->setMovable(true);
    VelmarTab* first = tab(0);
    QWidget* firstPage = widget->widget(0);
    VelmarTabCloseButton* close = first->closeButton();
    const QPoint start = close->rect().center();
    QSignalSpy closed(widget.get(), &VelmarTabWidget::tabClosed);
    Mouse(close, QEvent::MouseButtonPress, start);
    for (int dx = 10; dx <= 200; dx += 10)
        Mouse(close, QEvent::MouseMove, start + QPoint(dx, 0));
    Mouse(close, QEvent::MouseButtonRelease, start + QPoint(200, 0));
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return tab(1) == first; }));
    EXPECT_EQ(widget->widget(1), firstPage);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(widget->count(), 2);

    VelmarTabCloseButton* other = tab(0)->closeButton();
    Mouse(other, QEvent::MouseButtonPress, other->rect().center());
    Mouse(other, QEvent::MouseButtonRelease, other->rect().center());
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(widget->count(), 1);
    EXPECT_EQ(tab(0), first);
}

TEST_F(TabsTest, ClosingTheCurrentMiddleTabMakesAnotherCurrentBeforeReportingTheClose)
{
    make(500, 3);
    widget->setCurrentIndex(1);
    QPointer<QWidget> page = widget->widget(1);
    std::vector<QString> order;
    QObject::connect(widget.get(), &VelmarTabWidget::currentChanged,
                     [&](int i) { order.push_back(QStringLiteral("current %1").arg(i)); });
    QObject::connect(widget.get(), &VelmarTabWidget::tabClosed,
                     [&](int i) { order.push_back(QStringLiteral("closed %1").arg(i)); });
    QSignalSpy last(widget.get(), &VelmarTabWidget::lastTabClosed);
    widget->closeTab(1);
    EXPECT_TRUE(page.isNull());
    ASSERT_EQ(order.size(), 2u);
    EXPECT_TRUE(order[0].startsWith(QStringLiteral("current ")));
    EXPECT_EQ(order[1], QStringLiteral("closed 1"));
    EXPECT_EQ(tab(widget->currentIndex())->property("state").toString(), QStringLiteral("active"));
    widget->closeTab(5);
    widget->closeTab(-1);
    EXPECT_EQ(widget->count(), 2);
    widget->closeTab(0);
    widget->closeTab(0);
    EXPECT_EQ(last.count(), 1);
}

TEST_F(TabsTest, HoverChangesEveryTabButTheActiveOne)
{
    make(500, 2);
    QSignalSpy entered0(tab(0), &VelmarTab::enterTab);
    QSignalSpy entered1(tab(1), &VelmarTab::enterTab);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(tab(0), &enter);
    EXPECT_EQ(tab(0)->property("state").toString(), QStringLiteral("hover"));
    QApplication::sendEvent(tab(1), &enter);
    EXPECT_EQ(tab(1)->property("state").toString(), QStringLiteral("active"));
    EXPECT_EQ(entered0.count(), 1);
    EXPECT_EQ(entered1.count(), 0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tab(0), &leave);
    EXPECT_EQ(tab(0)->property("state").toString(), QStringLiteral("normal"));
}

TEST_F(TabsTest, InsertedTabsArePlainQtTabsAndAddTabKeepsTheDefaultTitle)
{
    make(500, 1);
    const QString defaultTitle = widget->tabText(0);
    EXPECT_FALSE(defaultTitle.isEmpty());
    widget->setTabText(0, QStringLiteral("Store"));
    EXPECT_EQ(widget->tabText(0), QStringLiteral("Store"));
    auto* page = new QLabel(QStringLiteral("inserted"));
    EXPECT_EQ(widget->insertTab(0, page, QStringLiteral("Library")), 0);
    EXPECT_EQ(bar()->tabText(0), QStringLiteral("Library"));
    EXPECT_TRUE(widget->tabText(0).isEmpty());
    widget->setTabText(0, QStringLiteral("ignored"));
    EXPECT_TRUE(widget->tabText(0).isEmpty());
    EXPECT_EQ(widget->indexOf(page), 0);
}

// Tabs lie inside the bar and a click on the first tab's close button closes that tab.
void ExpectTabsInsideAndCloseClickActs(VelmarTabWidget* widget)
{
    VelmarTabBar* bar = widget->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        const QRect body(bar->velmarTab(i)->mapTo(bar, QPoint(0, 0)), bar->velmarTab(i)->size());
        EXPECT_TRUE(bar->rect().contains(body)) << i << " " << body.x() << "," << body.y() << " " << body.width() << "x" << body.height() << " in " << bar->width() << "x" << bar->height();
    }
    VelmarTab* second = bar->velmarTab(1);
    VelmarTabCloseButton* close = bar->velmarTab(0)->closeButton();
    ASSERT_TRUE(close->isVisible());
    QSignalSpy closed(widget, &VelmarTabWidget::tabClosed);
    QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(bar->velmarTab(0), second);
}

TEST_F(TabsTest, RightToLeftTabsStayInsideTheBarAndCloseByTheirButtons)
{
    widget = std::make_unique<VelmarTabWidget>();
    widget->setLayoutDirection(Qt::RightToLeft);
    widget->setFixedWidth(500);
    widget->addTab(new QLabel(QStringLiteral("one")), QString());
    widget->addTab(new QLabel(QStringLiteral("two")), QString());
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(widget.get()));
    ExpectTabsInsideAndCloseClickActs(widget.get());
}

TEST_F(TabsTest, DISABLED_ScaledCloseButtonsTakeTheClick)
{
    make(500, 2);
    ASSERT_GT(widget->devicePixelRatioF(), 1.0);
    ExpectTabsInsideAndCloseClickActs(widget.get());
}

TEST_F(TabsTest, ScaledScreensStillCloseByTheButtons)
{
    for (const char* scale : {"1.5", "2"})
        EXPECT_TRUE(VelmarUiTest::RunScaledChild(QStringLiteral("TabsTest.DISABLED_ScaledCloseButtonsTakeTheClick"), scale));
}

} // namespace
