// Callouts inside a real window: placement and carrot by the room around the bound widget,
// template borders, content handling, the factories, clicks on the bound widget and its death.

#include "UIToolkit/VelmarCallout.h"
#include "UIToolkit/VelmarCalloutIconTemplate.h"
#include "UIToolkit/VelmarCalloutIconTemplateContentLine.h"
#include "UIToolkit/VelmarCloseButton.h"
#include "UIToolkit/VelmarLabel.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace Velmar::UIToolkit;

namespace {

class CalloutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }

    // A window with one button at `buttonPos`; the callout's content is a fixed-size block so that
    // its size does not depend on fonts.
    QPushButton* windowWithButton(QSize windowSize, QPoint buttonPos)
    {
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("calloutWindow"));
        window->resize(windowSize);
        auto* button = new QPushButton(window.get());
        button->setObjectName(QStringLiteral("boundButton"));
        button->setGeometry(QRect(buttonPos, QSize(40, 20)));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return button;
    }
    static QWidget* block(int width, int height)
    {
        auto* content = new QWidget();
        content->setFixedSize(width, height);
        return content;
    }
    static QString direction(VelmarCallout* callout) { return callout->property("direction").toString(); }
    static QString level(VelmarCallout* callout) { return callout->property("level").toString(); }
    static QLabel* carrot(VelmarCallout* callout, const char* name)
    {
        return callout->findChild<QLabel*>(QLatin1String(name));
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(CalloutTest, PlacementFollowsTheRoomAroundTheBoundWidget)
{
    struct Case {
        const char* name;
        QSize window;
        QPoint button;
        const char* direction;
        const char* level;
    } const cases[] = {
        {"middle", {600, 400}, {280, 40}, "", "top"},
        {"right edge", {600, 400}, {550, 40}, "right", "top"},
        {"left edge", {600, 400}, {0, 40}, "left", "top"},
        {"narrow window", {150, 400}, {50, 40}, "", "top"},
        {"near the bottom", {600, 400}, {280, 360}, "", "bottom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton* button = windowWithButton(c.window, c.button);
        auto* callout = new VelmarCallout(VelmarCallout::Callout_Plain);
        callout->setContent(block(200, 60));
        callout->setBindWidget(button);
        ASSERT_EQ(callout->parentWidget(), window.get());
        ASSERT_FALSE(callout->isWindow());
        callout->show();
        const int w = callout->width();
        const QPoint anchor(c.button.x() + 20, c.button.y() + 20);
        EXPECT_EQ(direction(callout), QString::fromLatin1(c.direction));
        EXPECT_EQ(level(callout), QString::fromLatin1(c.level));
        const QString dir = QString::fromLatin1(c.direction);
        if (dir == QLatin1String("right"))
            EXPECT_EQ(callout->x(), anchor.x() - (w - 9));
        else if (dir == QLatin1String("left"))
            EXPECT_EQ(callout->x(), anchor.x());
        else if (c.window.width() < w)
            EXPECT_EQ(callout->x(), (c.window.width() - w) / 2);
        else
            EXPECT_EQ(callout->x(), anchor.x() - w / 2);
        const bool top = QLatin1String(c.level) == QLatin1String("top");
        EXPECT_EQ(callout->y(), top ? anchor.y() : anchor.y() - 20 - callout->height());
        EXPECT_EQ(carrot(callout, "carrotTop")->isVisible(), top);
        EXPECT_EQ(carrot(callout, "carrotBottom")->isVisible(), !top);
        // The carrot sits at the bubble's end that the direction names, else in its middle.
        QLabel* shown = carrot(callout, top ? "carrotTop" : "carrotBottom");
        const int carrotCentre = shown->geometry().center().x();
        if (dir == QLatin1String("right"))
            EXPECT_GT(carrotCentre, w * 3 / 4);
        else if (dir == QLatin1String("left"))
            EXPECT_LT(carrotCentre, w / 4);
        else
            EXPECT_NEAR(carrotCentre, w / 2, 12);
        // The bubble stays inside the window, except where the window is narrower than it.
        if (c.window.width() >= w) {
            EXPECT_GE(callout->x(), 0);
            EXPECT_LE(callout->x() + w, c.window.width());
        }
        window.reset();
    }
}

TEST_F(CalloutTest, RightToLeftWindowKeepsTheBubbleInsideAndClicksStillAct)
{
    QPushButton* button = windowWithButton({600, 400}, {550, 40});
    window->setLayoutDirection(Qt::RightToLeft);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    auto* callout = new VelmarCallout(button, VelmarCallout::Callout_BlueBorder);
    callout->setContent(block(200, 60));
    callout->positionToBinded();
    callout->show();
    EXPECT_EQ(direction(callout), QStringLiteral("right"));
    EXPECT_GE(callout->x(), 0);
    EXPECT_LE(callout->x() + callout->width(), window->width());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(callout->isVisible());
}

TEST_F(CalloutTest, ResizingTheWindowMovesTheBubbleAlong)
{
    QPushButton* button = windowWithButton({600, 400}, {280, 40});
    auto* callout = new VelmarCallout(button, VelmarCallout::Callout_Plain);
    callout->setContent(block(200, 60));
    callout->positionToBinded();
    callout->show();
    EXPECT_EQ(direction(callout), QString());
    // The button stays where it is; the window shrinks below the bubble's right end.
    window->resize(320, 400);
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return direction(callout) == QLatin1String("right"); }));
    EXPECT_EQ(callout->x(), 300 - (callout->width() - 9));
}

TEST_F(CalloutTest, TemplatesDrawTheirContentBorders)
{
    struct Case {
        VelmarCallout::CalloutTemplate value;
        const char* name;
        QRgb edge; // middle of the content area's left border
    } const cases[] = {
        {VelmarCallout::Callout_BlueBorder, "blue-border", qRgb(0x1a, 0x9b, 0xd2)},
        {VelmarCallout::Callout_Plain, "plain", qRgb(0xff, 0xff, 0xff)},
        {VelmarCallout::Callout_Grey, "grey", qRgb(0x61, 0x61, 0x61)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton* button = windowWithButton({600, 400}, {280, 40});
        auto* callout = new VelmarCallout(button, c.value);
        EXPECT_EQ(callout->property("template").toString(), QString::fromLatin1(c.name));
        QWidget* content = block(200, 60);
        callout->setContent(content);
        callout->show();
        QCoreApplication::processEvents();
        auto* area = callout->findChild<QWidget*>(QStringLiteral("contentArea"));
        ASSERT_NE(area, nullptr);
        const QImage image = area->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QRgb edge = image.pixel(0, image.height() / 2);
        if (c.value == VelmarCallout::Callout_Grey) {
            // A vertical gradient from #7c7c7c to #474747: lighter at the top than at the bottom.
            const QRgb top = image.pixel(image.width() / 2, 1);
            const QRgb bottom = image.pixel(image.width() / 2, image.height() - 2);
            EXPECT_GT(qRed(top), qRed(bottom));
            EXPECT_NEAR(qRed(top), 0x7c, 3);
            EXPECT_NEAR(qRed(bottom), 0x47, 3);
        } else {
            EXPECT_EQ(VelmarUiTest::Hex(edge), VelmarUiTest::Hex(c.edge));
        }
        if (c.value == VelmarCallout::Callout_BlueBorder) {
            // Three pixels wide.
            EXPECT_EQ(VelmarUiTest::Hex(image.pixel(2, image.height() / 2)), VelmarUiTest::Hex(c.edge));
            EXPECT_NE(VelmarUiTest::Hex(image.pixel(3, image.height() / 2)), VelmarUiTest::Hex(c.edge));
        }
        window.reset();
    }
}

TEST_F(CalloutTest, BlueTitleRendersInTheTitleColourFollowedByItsSuffix)
{
    const QString text = VelmarCallout::formatTitleForBlue(QString(QChar(0x2588)), QStringLiteral("<p>tail</p>"));
    EXPECT_TRUE(text.endsWith(QLatin1String("</html><p>tail</p>")));
    QLabel label;
    label.setText(VelmarCallout::formatTitleForBlue(QString(8, QChar(0x2588)), QString()));
    label.setStyleSheet(QStringLiteral("background: white; color: black;"));
    label.adjustSize();
    const QImage image = label.grab().toImage();
    int blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            blue += (image.pixel(x, y) & 0xffffff) == 0x2896ce;
    EXPECT_GT(blue, 20);
}

TEST_F(CalloutTest, UnknownNameLeavesTheCalloutUnboundAndUnmoved)
{
    QPushButton* button = windowWithButton({600, 400}, {280, 40});
    VelmarCallout byName(QStringLiteral("boundButton"), VelmarCallout::Callout_Plain);
    EXPECT_EQ(byName.bindWidget(), button);
    EXPECT_EQ(byName.bindWidgetName(), QStringLiteral("boundButton"));
    EXPECT_EQ(byName.property("bindWidget").toString(), QStringLiteral("boundButton"));
    byName.setParent(nullptr);

    VelmarCallout unbound(VelmarCallout::Callout_Plain);
    unbound.move(13, 17);
    unbound.setBindWidget(QStringLiteral("noSuchWidget"));
    EXPECT_EQ(unbound.bindWidget(), nullptr);
    EXPECT_EQ(unbound.bindWidgetName(), QString());
    EXPECT_EQ(unbound.parentWidget(), nullptr);
    EXPECT_EQ(unbound.pos(), QPoint(13, 17));
}

TEST_F(CalloutTest, ContentIsReplacedKeptOrHandedBack)
{
    VelmarCallout callout(VelmarCallout::Callout_Grey);
    QPointer<QWidget> first(block(50, 20));
    callout.setContent(first);
    callout.setContent(nullptr);
    EXPECT_EQ(callout.content(), first.data());
    QPointer<QWidget> second(block(60, 20));
    callout.setContent(second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    QWidget* taken = callout.takeContent();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(taken, second.data());
    EXPECT_EQ(taken->parent(), nullptr);
    EXPECT_EQ(callout.content(), nullptr);
    delete taken;
}

TEST_F(CalloutTest, InfoTipWrapsAt280WhenTheTextIsWiderThanTheWindow)
{
    const QString longText = QStringLiteral("This text is a good deal wider than the narrow window it is shown in.");
    QPushButton* button = windowWithButton({120, 300}, {40, 10});
    VelmarCallout* tip = VelmarCallout::infoTipTemplate(button, longText);
    EXPECT_EQ(tip->calloutTemplate(), VelmarCallout::Callout_Grey);
    auto* label = qobject_cast<VelmarLabel*>(tip->content());
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->maximumWidth(), 280);
    EXPECT_EQ(label->text(), longText);
    EXPECT_FALSE(tip->isVisible());

    QPushButton* wide = windowWithButton({900, 300}, {40, 10});
    VelmarCallout* short_ = VelmarCallout::infoTipTemplate(wide, QStringLiteral("Short."));
    auto* shortLabel = qobject_cast<VelmarLabel*>(short_->content());
    ASSERT_NE(shortLabel, nullptr);
    EXPECT_FALSE(shortLabel->wordWrap());
}

TEST_F(CalloutTest, ClickOnTheBoundWidgetHidesTheCallout)
{
    QPushButton* button = windowWithButton({600, 400}, {280, 40});
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    auto* callout = new VelmarCallout(button, VelmarCallout::Callout_Plain);
    callout->setContent(block(200, 60));
    callout->show();
    QSignalSpy accepted(callout, &QDialog::accepted);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(callout->isVisible());
    EXPECT_EQ(accepted.count(), 1);
    // Not deleted on close; shown again, it no longer listens to the button.
    callout->show();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(callout->isVisible());
}

TEST_F(CalloutTest, DeadBoundWidgetIsAnnouncedAndThenIgnored)
{
    QPushButton* button = windowWithButton({600, 400}, {280, 40});
    auto* callout = new VelmarCallout(button, VelmarCallout::Callout_Plain);
    callout->setContent(block(200, 60));
    callout->show();
    QSignalSpy dying(callout, &VelmarCallout::dyingFromParent);
    const QPoint before = callout->pos();
    delete button;
    EXPECT_EQ(dying.count(), 1);
    EXPECT_EQ(callout->bindWidget(), nullptr);
    // The window's later size changes no longer reach for the dead widget.
    window->resize(250, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(callout->pos(), before);
    EXPECT_EQ(dying.count(), 1);
}

TEST_F(CalloutTest, IconTemplateCalloutClosesByItsButtonAndSwapsContent)
{
    QPushButton* button = windowWithButton({600, 400}, {280, 40});
    QList<VelmarCalloutIconTemplateContentLine*> lines{
        new VelmarCalloutIconTemplateContentLine(QString(), QStringLiteral("First line")),
        new VelmarCalloutIconTemplateContentLine(QStringLiteral(":/VelmarCommonControls/VelmarMessageBox/error.png"),
                                                 QStringLiteral("Second line")),
    };
    VelmarCallout* callout =
        VelmarCallout::calloutIconTemplate(button, QStringLiteral("Title"), QStringLiteral(" more"), lines);
    EXPECT_EQ(callout->calloutTemplate(), VelmarCallout::Callout_BlueBorder);
    auto* iconTemplate = qobject_cast<VelmarCalloutIconTemplate*>(callout->content());
    ASSERT_NE(iconTemplate, nullptr);
    EXPECT_EQ(iconTemplate->property("hasContent").toString(), QStringLiteral("true"));
    auto* title = iconTemplate->findChild<VelmarLabel*>(QStringLiteral("lblTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), VelmarCallout::formatTitleForBlue(QStringLiteral("Title"), QStringLiteral(" more")));
    const auto icons = iconTemplate->findChildren<QLabel*>(QStringLiteral("lineIcon"));
    ASSERT_EQ(icons.size(), 2);
    EXPECT_TRUE(icons[0]->isHidden());
    EXPECT_FALSE(icons[1]->isHidden());
    EXPECT_FALSE(icons[1]->pixmap(Qt::ReturnByValue).isNull());

    // Removing the content, then giving a new one, leaves the new one in place.
    QPointer<QWidget> old(iconTemplate->content());
    iconTemplate->removeContent();
    EXPECT_FALSE(iconTemplate->property("hasContent").isValid());
    QPointer<QWidget> fresh(block(80, 30));
    iconTemplate->setContent(fresh);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    ASSERT_FALSE(fresh.isNull());
    EXPECT_EQ(iconTemplate->content(), fresh.data());

    callout->show();
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    QSignalSpy rejected(callout, &QDialog::rejected);
    auto* close = iconTemplate->findChild<VelmarCloseButton*>(QStringLiteral("btnClose"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(callout->isVisible());
}

} // namespace
