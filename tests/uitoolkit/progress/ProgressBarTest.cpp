// The image-drawn progress bar and the transfer bar: label text, fill extent against the gutter,
// animation timers, the marker line and the images that all bars share.

#include "UIToolkit/VelmarDivider.h"
#include "UIToolkit/VelmarProgressBar.h"
#include "UIToolkit/VelmarTransferBar.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace Velmar::UIToolkit;

namespace {

// Colours of the toolkit's bar images, in the middle row of a normal bar.
const QRgb kGutter = qRgb(0xe4, 0xe4, 0xe4);
const QRgb kBlueFill = qRgb(0x1a, 0x9b, 0xd2);
const QRgb kGreenFill = qRgb(0x4c, 0x9b, 0x16);
const QRgb kPausedFill = qRgb(0x9a, 0x9a, 0x9a);
const QRgb kLabel = qRgb(66, 66, 66);

class ProgressBarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }

    // A shown bar, 200 wide, without overlay or label so that only gutter and fill are drawn.
    std::unique_ptr<VelmarProgressBar> plainBar()
    {
        auto bar = std::make_unique<VelmarProgressBar>(nullptr);
        bar->setFixed(true);
        bar->setLabelVisible(false);
        bar->setFixedWidth(200);
        bar->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        return bar;
    }
    static QImage pixels(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    static int countOf(const QImage& image, QRgb colour)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff) && qAlpha(image.pixel(x, y)) == 255;
        return count;
    }
    static QTimer* timerOf(VelmarProgressBar* bar) { return bar->findChild<QTimer*>(); }
};

TEST_F(ProgressBarTest, LabelFollowsFormatPrecisionAndAnEmptyRangeReadsZero)
{
    struct Case {
        int minimum, maximum;
        double value;
        const char* format;
        int precision;
        const char* label;
    } const cases[] = {
        {0, 100, 42, nullptr, 0, "42 %"},
        {0, 100, 42, nullptr, -2, "42 %"},
        {0, 100, 42.25, nullptr, 1, "42.3 %"},
        {0, 200, 50, "Disk Space %p%% Full", 0, "Disk Space 25% Full"},
        {0, 100, 7.5, "%v of 100", 1, "7.5 of 100"},
        // Beyond the ends: the fraction is never negative, but not limited above.
        {0, 100, -20, nullptr, 0, "0 %"},
        {0, 100, 150, nullptr, 0, "150 %"},
        // No range to divide by: no progress rather than "nan %".
        {5, 5, 5, nullptr, 0, "0 %"},
        {0, 0, 3, nullptr, 0, "0 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VelmarProgressBar bar(nullptr);
        EXPECT_TRUE(bar.labelText().isEmpty());
        bar.setRange(c.minimum, c.maximum);
        if (c.format)
            bar.setFormat(QString::fromLatin1(c.format));
        bar.setPrecision(c.precision);
        bar.setValue(c.value);
        EXPECT_EQ(bar.labelText(), QString::fromLatin1(c.label));
        EXPECT_EQ(bar.getPrecision(), c.precision < 0 ? 0 : c.precision);
        EXPECT_FLOAT_EQ(bar.getValue(), static_cast<float>(c.value));
    }
}

TEST_F(ProgressBarTest, FillEndsAtTheTruncatedFractionOfTheWidth)
{
    struct Case {
        double value;
        VelmarProgressBar::Color color;
        bool paused;
        int lastFilled; // -1: nothing filled
        QRgb fill;
    } const cases[] = {
        {25, VelmarProgressBar::Color_Blue, false, 50, kBlueFill},
        {33.3, VelmarProgressBar::Color_Blue, false, 66, kBlueFill},
        {60, VelmarProgressBar::Color_Green, false, 120, kGreenFill},
        {60, VelmarProgressBar::Color_Green, true, 120, kPausedFill},
        {150, VelmarProgressBar::Color_Blue, false, 200, kBlueFill},
        {-10, VelmarProgressBar::Color_Blue, false, -1, kBlueFill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto bar = plainBar();
        ASSERT_EQ(bar->height(), 21);
        bar->setColor(c.color);
        bar->setPaused(c.paused);
        bar->setValue(c.value);
        const QImage image = pixels(bar.get());
        const int row = 10;
        if (c.lastFilled < 0) {
            for (int x : {8, 100, 190})
                EXPECT_EQ(VelmarUiTest::Hex(image.pixel(x, row)), VelmarUiTest::Hex(kGutter)) << x;
            continue;
        }
        // The mask rounds the ends; away from them the fill and gutter colours are exact.
        const int probe = c.lastFilled > 192 ? 190 : c.lastFilled;
        EXPECT_EQ(VelmarUiTest::Hex(image.pixel(probe, row)), VelmarUiTest::Hex(c.fill));
        EXPECT_EQ(VelmarUiTest::Hex(image.pixel(10, row)), VelmarUiTest::Hex(c.fill));
        if (c.lastFilled < 190)
            EXPECT_EQ(VelmarUiTest::Hex(image.pixel(c.lastFilled + 4, row)), VelmarUiTest::Hex(kGutter));
    }
}

// Under a scale factor the fill still ends at the scaled truncated fraction. Without one set, the
// case runs itself in children at 1.5 and 2.
TEST_F(ProgressBarTest, FillEndFollowsTheScaleFactor)
{
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) {
        for (const char* factor : {"1.5", "2"}) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QLatin1String(factor));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=ProgressBarTest.FillEndFollowsTheScaleFactor")});
            ASSERT_TRUE(child.waitForFinished(60000)) << factor;
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << factor;
            EXPECT_EQ(child.exitCode(), 0) << factor;
        }
        return;
    }
    auto bar = plainBar();
    const qreal scale = bar->devicePixelRatioF();
    ASSERT_GT(scale, 1.0);
    bar->setValue(33.3); // 66 of 200 pixels
    const QImage image = pixels(bar.get());
    ASSERT_EQ(image.width(), qRound(200 * scale));
    const int row = qRound(10 * scale);
    // The last filled pixel column is 66, the gutter starts after the shadow at 69.
    const int fillEnd = static_cast<int>(67 * scale) - 1;
    const int gutter = static_cast<int>(70 * scale) + 1;
    EXPECT_EQ(VelmarUiTest::Hex(image.pixel(fillEnd - 1, row)), VelmarUiTest::Hex(kBlueFill));
    EXPECT_EQ(VelmarUiTest::Hex(image.pixel(gutter, row)), VelmarUiTest::Hex(kGutter));
}

TEST_F(ProgressBarTest, AnEmptyRangeDrawsOnlyTheGutterAndItsLabel)
{
    auto bar = plainBar();
    bar->setLabelVisible(true);
    bar->setRange(10, 10);
    bar->setValue(10);
    const QImage image = pixels(bar.get());
    EXPECT_EQ(countOf(image, kBlueFill), 0);
    EXPECT_EQ(VelmarUiTest::Hex(image.pixel(8, 10)), VelmarUiTest::Hex(kGutter));
    EXPECT_GT(countOf(image, kLabel), 0);
    EXPECT_EQ(bar->labelText(), QStringLiteral("0 %"));
}

TEST_F(ProgressBarTest, TinyBarIsNinePixelsHighWithoutLabel)
{
    auto bar = plainBar();
    bar->setLabelVisible(true);
    bar->setValue(50);
    EXPECT_GT(countOf(pixels(bar.get()), kLabel), 0);
    bar->setTiny(true);
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return bar->height() == 9; }));
    const QImage image = pixels(bar.get());
    EXPECT_EQ(countOf(image, kLabel), 0);
    EXPECT_EQ(VelmarUiTest::Hex(image.pixel(50, 4)), VelmarUiTest::Hex(kBlueFill));
    EXPECT_EQ(VelmarUiTest::Hex(image.pixel(150, 4)), VelmarUiTest::Hex(kGutter));
}

TEST_F(ProgressBarTest, AnimationTimerExistsOnlyWhileTheOverlayMoves)
{
    // Indeterminate before the first show: the fast timer.
    VelmarProgressBar early(nullptr);
    early.setIndeterminate(true);
    EXPECT_EQ(timerOf(&early), nullptr);
    early.show();
    ASSERT_NE(timerOf(&early), nullptr);
    EXPECT_EQ(timerOf(&early)->interval(), 15);
    EXPECT_TRUE(timerOf(&early)->isActive());

    // Made indeterminate while its timer runs: the interval stays.
    VelmarProgressBar late(nullptr);
    late.show();
    ASSERT_NE(timerOf(&late), nullptr);
    EXPECT_EQ(timerOf(&late)->interval(), 50);
    late.setIndeterminate(true);
    EXPECT_EQ(timerOf(&late)->interval(), 50);

    // Every state that stops the overlay removes the timer; clearing it brings one back.
    void (VelmarProgressBar::*stoppers[])(bool) = {&VelmarProgressBar::setPaused, &VelmarProgressBar::setFixed,
                                                   &VelmarProgressBar::setCompleted};
    for (auto stop : stoppers) {
        (late.*stop)(true);
        EXPECT_EQ(timerOf(&late), nullptr);
        (late.*stop)(false);
        EXPECT_NE(timerOf(&late), nullptr);
    }
    late.setAnimated(false);
    EXPECT_EQ(timerOf(&late), nullptr);
    late.setAnimated(true);
    late.hide();
    EXPECT_EQ(timerOf(&late), nullptr);
}

TEST_F(ProgressBarTest, MarkerLineSitsInTheParentAtTheFractionOfTheWidth)
{
    QWidget parent;
    parent.resize(400, 100);
    // Without a parent the value is only kept.
    auto* bar = new VelmarProgressBar(nullptr);
    bar->setProgressIndicatorValue(0.5);
    EXPECT_EQ(bar->getProgressIndicatorValue(), 0.5);
    bar->setParent(&parent);
    bar->setGeometry(10, 20, 200, 21);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_EQ(parent.findChild<VelmarDivider*>(), nullptr);

    bar->setProgressIndicatorValue(0.255);
    auto* marker = parent.findChild<VelmarDivider*>();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->pos(), QPoint(10 + 51, 17));
    EXPECT_EQ(marker->height(), 27);
    EXPECT_TRUE(marker->isVisible());
    EXPECT_EQ(marker->lineStyle(), VelmarDivider::DarkGrey_LightGrey);
    EXPECT_EQ(marker->lineOrientation(), VelmarDivider::Vertical);
    bar->setColor(VelmarProgressBar::Color_Green);
    EXPECT_EQ(marker->lineStyle(), VelmarDivider::DarkGreen_LightGreen);

    QPointer<VelmarDivider> gone(marker);
    bar->setProgressIndicatorValue(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    // A bar that goes while its marker lives takes the marker along.
    bar->setProgressIndicatorValue(0.75);
    QPointer<VelmarDivider> second(parent.findChild<VelmarDivider*>());
    ASSERT_FALSE(second.isNull());
    delete bar;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
}

TEST_F(ProgressBarTest, SetColorAloneDoesNotRepaint)
{
    auto bar = plainBar();
    bar->setValue(50);
    QCoreApplication::processEvents();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    bar->installEventFilter(&counter);
    bar->setColor(VelmarProgressBar::Color_Green);
    QTest::qWait(50);
    EXPECT_EQ(counter.paints, 0);
    bar->setValue(51);
    EXPECT_TRUE(VelmarUiTest::WaitFor([&] { return counter.paints > 0; }));
}

TEST_F(ProgressBarTest, SharedImagesGoWithTheLastBarAndReturnWithANewOne)
{
    ASSERT_EQ(VelmarProgressBar::liveBarCount(), 0);
    auto first = plainBar();
    auto second = plainBar();
    pixels(first.get());
    EXPECT_EQ(VelmarProgressBar::liveBarCount(), 2);
    EXPECT_TRUE(VelmarProgressBar::sharedImagesLoaded());
    first.reset();
    EXPECT_TRUE(VelmarProgressBar::sharedImagesLoaded());
    // What the second bar draws still comes from the shared images.
    second->setValue(50);
    EXPECT_EQ(VelmarUiTest::Hex(pixels(second.get()).pixel(50, 10)), VelmarUiTest::Hex(kBlueFill));
    second.reset();
    EXPECT_FALSE(VelmarProgressBar::sharedImagesLoaded());
    auto third = plainBar();
    third->setValue(50);
    EXPECT_EQ(VelmarUiTest::Hex(pixels(third.get()).pixel(50, 10)), VelmarUiTest::Hex(kBlueFill));
    EXPECT_TRUE(VelmarProgressBar::sharedImagesLoaded());
}

TEST_F(ProgressBarTest, RightToLeftBarDrawsItsFillAndLabelInside)
{
    auto bar = plainBar();
    bar->setLayoutDirection(Qt::RightToLeft);
    bar->setLabelVisible(true);
    bar->setValue(50);
    const QImage image = pixels(bar.get());
    EXPECT_EQ(VelmarUiTest::Hex(image.pixel(50, 10)), VelmarUiTest::Hex(kBlueFill));
    EXPECT_EQ(VelmarUiTest::Hex(image.pixel(150, 10)), VelmarUiTest::Hex(kGutter));
    // The label stays centred: its pixels lie around the middle of the bar.
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (kLabel & 0xffffff)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0);
    EXPECT_NEAR((left + right) / 2, 100, 8);
}

TEST_F(ProgressBarTest, TransferBarShowsItsTextsAndForwardsTheValue)
{
    VelmarTransferBar transfer(nullptr);
    EXPECT_EQ(transfer.objectName(), QStringLiteral("VelmarTransferBar"));
    transfer.setTitle(QStringLiteral("Title"));
    transfer.setState(QStringLiteral("Downloading..."));
    transfer.setCompleted(QStringLiteral("<b>1.2</b> GB"));
    transfer.setRate(QStringLiteral("<b>951.6</b> KB/S"));
    transfer.setTimeRemaining(QStringLiteral("3 min"));
    const struct {
        const char* label;
        QString shown;
        QString stored;
    } texts[] = {
        {"lblTitle", QStringLiteral("Title"), transfer.getTitle()},
        {"lblState", QStringLiteral("Downloading..."), transfer.getState()},
        {"lblCompleted", QStringLiteral("<b>1.2</b> GB"), transfer.getCompleted()},
        {"lblRate", QStringLiteral("<b>951.6</b> KB/S"), transfer.getRate()},
        {"lblTimeRemaining", QStringLiteral("3 min"), transfer.getTimeRemaining()},
    };
    for (const auto& text : texts) {
        auto* label = transfer.findChild<QLabel*>(QLatin1String(text.label));
        ASSERT_NE(label, nullptr) << text.label;
        EXPECT_EQ(label->text(), text.shown);
        EXPECT_EQ(text.stored, text.shown);
    }
    transfer.setValue(75);
    EXPECT_EQ(transfer.getValue(), 75.0);
    EXPECT_EQ(transfer.getProgressBar()->labelText(), QStringLiteral("75 %"));
    transfer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&transfer));
    EXPECT_EQ(transfer.height(), 64);
    EXPECT_EQ(transfer.getProgressBar()->height(), 21);
}

} // namespace
