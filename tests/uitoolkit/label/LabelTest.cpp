// The styled label and the tooltip on the X server: sheet colours by property, hyperlink clicks,
// elision over several lines, the arrow and the keyboard focus mark.

#include "UIToolkit/VelmarBanner.h"
#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarTooltip.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Velmar::UIToolkit;

namespace {

// A full block takes the text colour exactly in its inner pixels.
const QString kBlock = QString(QChar(0x2588)).repeated(3);

class LabelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->setStyleSheet(QStringLiteral("QWidget { background: #fff; }"));
        window->resize(400, 200);
    }
    VelmarLabel* make(const QString& text = kBlock)
    {
        auto* label = new VelmarLabel(window.get());
        label->setText(text);
        label->adjustSize();
        return label;
    }
    static QString CentreColour(QWidget* widget)
    {
        const QImage image = widget->grab().toImage();
        return VelmarUiTest::Hex(image.pixel(image.width() / 2, image.height() / 2));
    }
    static void Send(QWidget* widget, QEvent::Type type)
    {
        QEvent event(type);
        QApplication::sendEvent(widget, &event);
    }
    static void Mouse(QWidget* widget, QEvent::Type type, QPoint pos)
    {
        QMouseEvent event(type, pos, widget->mapToGlobal(pos), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(LabelTest, SheetsColourTheTextByStyleHyperlinkStateAndEnabled)
{
    struct Case {
        bool hyperlink;
        VelmarLabel::SpecialColorStyle style;
        QEvent::Type state; // None plain, Enter hover, MouseButtonPress active
        bool enabled;
        const char* colour;
        bool underlined;
    };
    const Case cases[] = {
        {false, VelmarLabel::Color_Normal, QEvent::None, true, "#424242", false},
        {false, VelmarLabel::Color_Red, QEvent::None, true, "#df4220", false},
        {false, VelmarLabel::Color_Green, QEvent::None, true, "#2e8901", false},
        {false, VelmarLabel::Color_LightGrey, QEvent::None, true, "#858585", false},
        {false, VelmarLabel::Color_White, QEvent::None, true, "#f2f2f2", false},
        {true, VelmarLabel::Color_Blue, QEvent::None, true, "#269dcf", false},
        {true, VelmarLabel::Color_Normal, QEvent::Enter, true, "#269dcf", true},
        {true, VelmarLabel::Color_Black, QEvent::None, true, "#444444", false},
        {true, VelmarLabel::Color_Black, QEvent::Enter, true, "#444444", true},
        {true, VelmarLabel::Color_LightBlue, QEvent::Enter, true, "#9ae0fd", true},
        {true, VelmarLabel::Color_Blue, QEvent::MouseButtonPress, true, "#106487", true},
        {true, VelmarLabel::Color_Black, QEvent::MouseButtonPress, true, "#000000", true},
        {true, VelmarLabel::Color_LightBlue, QEvent::MouseButtonPress, true, "#70b8d6", true},
        {true, VelmarLabel::Color_Blue, QEvent::None, false, "#b0b0b0", false},
        {false, VelmarLabel::Color_Red, QEvent::None, false, "#b0b0b0", false},
    };
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    for (const Case& c : cases) {
        VelmarLabel* label = make();
        label->setHyperlink(c.hyperlink);
        label->setSpecialColorStyle(c.style);
        label->setEnabled(c.enabled);
        label->show();
        if (c.state == QEvent::Enter)
            Send(label, QEvent::Enter);
        else if (c.state == QEvent::MouseButtonPress)
            Mouse(label, QEvent::MouseButtonPress, label->rect().center());
        SCOPED_TRACE(testing::Message() << c.hyperlink << " " << c.style << " " << c.state << " " << c.enabled);
        EXPECT_EQ(CentreColour(label), QString::fromLatin1(c.colour));
        EXPECT_EQ(label->font().underline(), c.underlined);
        delete label;
    }
}

TEST_F(LabelTest, AHyperlinkClicksOnlyOnAReleaseOverItAndAPlainLabelLeavesReleasesToItsParent)
{
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    VelmarLabel* link = make(QStringLiteral("Open"));
    link->setHyperlink(true);
    link->show();
    QSignalSpy clicked(link, &VelmarLabel::clicked);
    Send(link, QEvent::Enter);
    Mouse(link, QEvent::MouseButtonPress, link->rect().center());
    Mouse(link, QEvent::MouseButtonRelease, link->rect().center());
    EXPECT_EQ(clicked.count(), 1);
    // Pressed, dragged away and released outside: no click.
    Mouse(link, QEvent::MouseButtonPress, link->rect().center());
    Mouse(link, QEvent::MouseMove, QPoint(-20, -20));
    Mouse(link, QEvent::MouseButtonRelease, QPoint(-20, -20));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(link->property("State").toString(), QStringLiteral("Plain"));

    struct Parent : QWidget {
        int releases = 0;
        void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    } parent;
    parent.resize(100, 50);
    auto* plain = new VelmarLabel(&parent);
    plain->setText(QStringLiteral("Text"));
    QTest::mouseClick(plain, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(parent.releases, 1);
}

TEST_F(LabelTest, LineCountsBelowOneStoreOneAndElisionLimitsTheHeightToThoseLines)
{
    VelmarLabel* label = make();
    label->setMaxNumLines(0);
    EXPECT_EQ(label->getMaxNumLines(), 1);
    EXPECT_FALSE(label->wordWrap());
    label->setMaxNumLines(-3);
    EXPECT_EQ(label->getMaxNumLines(), 1);

    label->setMaxNumLines(3);
    EXPECT_TRUE(label->wordWrap());
    label->setElideMode(Qt::ElideRight);
    label->setText(QStringLiteral("one two three four five six seven eight nine ten ").repeated(8));
    const QFontMetrics metrics(label->font());
    const int height = metrics.height() * 3 + metrics.leading() * 2;
    EXPECT_EQ(label->maximumHeight(), height);
    EXPECT_EQ(label->minimumHeight(), metrics.height());
    label->setFixedWidth(200);
    label->resize(200, height);
    EXPECT_TRUE(label->isShowingElide());

    // The text fills all three lines: ink in the third line's band and none below it.
    const QImage image = label->grab().toImage();
    int lowestInk = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                lowestInk = y;
    EXPECT_GT(lowestInk, 2 * (metrics.height() + metrics.leading()));
    EXPECT_LT(lowestInk, height);

    label->setElideMode(Qt::ElideNone);
    EXPECT_FALSE(label->isShowingElide());
}

TEST_F(LabelTest, TheArrowIsMadeOnceAndRemovedLater)
{
    VelmarLabel* label = make(QStringLiteral("Learn more"));
    label->setHyperlinkArrow(true);
    label->setHyperlinkArrow(true);
    const auto arrows = label->findChildren<QLabel*>(QStringLiteral("hyperlinkArrow"));
    ASSERT_EQ(arrows.size(), 1);
    EXPECT_TRUE(label->getHyperlinkArrow());
    EXPECT_EQ(arrows[0]->size(), QSize(4, 7));
    const QRect text = label->fontMetrics().boundingRect(label->rect(), int(label->alignment()), label->text());
    EXPECT_EQ(arrows[0]->pos(), QPoint(text.right() + VelmarLabel::ARROW_OFFSET_X, text.top()));
    label->setHyperlinkArrow(false);
    EXPECT_FALSE(label->getHyperlinkArrow());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(label->findChildren<QLabel*>(QStringLiteral("hyperlinkArrow")).isEmpty());
}

TEST_F(LabelTest, ToastDescriptionHasAnEmptySheetAndTypeChangesToTheSameTypeDoNothing)
{
    VelmarLabel* label = make();
    label->setLabelType(VelmarLabel::ToastDescription);
    EXPECT_TRUE(label->styleSheet().isEmpty());
    label->setLabelType(VelmarLabel::DialogTitle);
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("#444")));
    label->setStyleSheet(QString());
    label->setLabelType(VelmarLabel::DialogTitle);
    EXPECT_TRUE(label->styleSheet().isEmpty());
}

TEST_F(LabelTest, ValidationStatusColoursValidAndInvalidAndKeepsTheColourWhileValidating)
{
    VelmarLabel* label = make();
    label->setValidationStatus(VelmarLabel::Invalid);
    EXPECT_EQ(label->getSpecialColorStyle(), VelmarLabel::Color_Red);
    label->setValidationStatus(VelmarLabel::Validating);
    EXPECT_EQ(label->getSpecialColorStyle(), VelmarLabel::Color_Red);
    label->setValidationStatus(VelmarLabel::Valid);
    EXPECT_EQ(label->getSpecialColorStyle(), VelmarLabel::Color_Green);
}

// Whether any pixel of `image` is pure black: the focus mark's pattern, never the blue link text.
bool HasBlack(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == 0)
                return true;
    return false;
}

TEST_F(LabelTest, TheFocusMarkShowsOnlyAfterKeyboardFocus)
{
    auto* layout = new QVBoxLayout(window.get());
    auto* edit = new QLineEdit(window.get());
    layout->addWidget(edit);
    // Made in the order of the focus chain: the Tab from the edit lands on byTab.
    VelmarLabel* byTab = make(QStringLiteral("Keyboard"));
    byTab->setHyperlink(true);
    VelmarLabel* byMouse = make(QStringLiteral("Mouse"));
    byMouse->setHyperlink(true);
    layout->addWidget(byTab);
    layout->addWidget(byMouse);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    edit->setFocus();
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_TRUE(byTab->hasFocus());
    EXPECT_TRUE(HasBlack(byTab->grab().toImage()));
    byMouse->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(byMouse->hasFocus());
    EXPECT_FALSE(HasBlack(byMouse->grab().toImage()));
    EXPECT_FALSE(HasBlack(byTab->grab().toImage()));
}

TEST_F(LabelTest, TheTooltipShowsAtOnceOnEnter)
{
    auto* tip = new VelmarTooltip(window.get());
    tip->setToolTip(QStringLiteral("What is this?"));
    tip->move(50, 50);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    EXPECT_EQ(tip->size(), QSize(13, 13));
    QToolTip::hideText();
    Send(tip, QEvent::Enter);
    // Synchronously: no wake-up delay of the ordinary tool tip.
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("What is this?"));
    QToolTip::hideText();
}

TEST_F(LabelTest, BannersFillByIconTypeAndNoticesAreTransparentWithDarkText)
{
    struct Case {
        VelmarBanner::IconType icon;
        VelmarBanner::BannerType type;
        const char* fill; // the inner widget beside the text; empty for transparent (the window's white)
        const char* text;
    };
    const Case cases[] = {
        {VelmarBanner::Success, VelmarBanner::Banner, "#5cab26", "#ffffff"},
        {VelmarBanner::Info, VelmarBanner::Banner, "#269dcf", "#ffffff"},
        {VelmarBanner::Error, VelmarBanner::Banner, "#c93507", "#ffffff"},
        {VelmarBanner::Notice, VelmarBanner::Banner, "#ffffff", "#424242"},
    };
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill);
        auto* banner = new VelmarBanner(window.get(), c.icon, c.type);
        banner->setText(kBlock);
        banner->setGeometry(0, 0, 400, 60);
        banner->show();
        if (c.type == VelmarBanner::Banner) {
            // The icon type given at construction, before the banner type, leaves the text
            // without it: set it again through another type.
            banner->setIconType(c.icon == VelmarBanner::Info ? VelmarBanner::Error : VelmarBanner::Info);
            banner->setIconType(c.icon);
        }
        QCoreApplication::processEvents();
        auto* text = banner->findChild<QLabel*>(QStringLiteral("lblText"));
        const QImage image = window->grab(banner->geometry()).toImage();
        EXPECT_EQ(VelmarUiTest::Hex(image.pixel(image.width() - 3, image.height() / 2)), QString::fromLatin1(c.fill));
        const QRect ink = text->fontMetrics().boundingRect(kBlock);
        const QPoint inside = text->mapTo(banner, text->contentsRect().topLeft()) + QPoint(ink.width() / 2, text->height() / 2);
        EXPECT_EQ(VelmarUiTest::Hex(image.pixel(inside)), QString::fromLatin1(c.text));
        delete banner;
    }
}

TEST_F(LabelTest, ABannerMadeAsNoticeKeepsTheWhiteTextUntilItsIconTypeChangesAndBack)
{
    VelmarBanner banner(window.get(), VelmarBanner::Notice, VelmarBanner::Banner);
    auto* text = banner.findChild<QLabel*>(QStringLiteral("lblText"));
    EXPECT_FALSE(text->property("iconType").isValid());
    banner.setIconType(VelmarBanner::Info);
    banner.setIconType(VelmarBanner::Notice);
    EXPECT_EQ(text->property("iconType").toString(), QStringLiteral("notice"));
}

TEST_F(LabelTest, AMessageBannerCentresItsTextInItsParent)
{
    window->resize(600, 200);
    auto* banner = new VelmarBanner(window.get(), VelmarBanner::Success, VelmarBanner::Message);
    banner->setGeometry(0, 0, 600, 60);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    banner->setText(QStringLiteral("Saved."));
    auto* text = banner->findChild<QLabel*>(QStringLiteral("lblText"));
    auto* icon = banner->findChild<QLabel*>(QStringLiteral("icon"));
    // The queued size adjustments, then the spacers in place.
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] {
        QCoreApplication::processEvents();
        return text->width() == text->sizeHint().width();
    }));
    const int w = text->width() + icon->width();
    const int margin = 600 - w > 61 ? (600 - w) / 2 : 30;
    banner->setText(QStringLiteral("Saved."));
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return icon->x() == margin; }));
}

} // namespace
