// The styled text edits on the X server: the search icon's place and clicks, the password mask,
// auto-expansion by typing, focus tracking and the frame's HTML.

#include "UIToolkit/VelmarFrame.h"
#include "UIToolkit/VelmarMultiLineEdit.h"
#include "UIToolkit/VelmarMultiLineEditControl.h"
#include "UIToolkit/VelmarSingleLineEdit.h"
#include "uitoolkit/support/ScaledChild.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Velmar::UIToolkit;

namespace {

class EditsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(500, 600);
        layout = new QVBoxLayout(window.get());
        other = new QLineEdit(window.get());
        layout->addWidget(other);
    }
    std::unique_ptr<QWidget> window;
    QVBoxLayout* layout = nullptr;
    QLineEdit* other = nullptr;
};

// A search edit 300 pixels wide inside, shown.
VelmarSingleLineEdit* SearchEdit(QWidget* window, QVBoxLayout* layout)
{
    auto* edit = new VelmarSingleLineEdit(window);
    edit->setInputAccessory(VelmarSingleLineEdit::Search);
    edit->setFixedWidth(300);
    layout->addWidget(edit);
    return edit;
}

TEST_F(EditsTest, TheSearchIconSitsAtTheRightEndOfTheContents)
{
    VelmarSingleLineEdit* edit = SearchEdit(window.get(), layout);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    edit->repaint();
    const QRect contents = edit->contentsRect();
    ASSERT_EQ(contents.x(), 0);
    ASSERT_EQ(contents.width(), 300);
    EXPECT_EQ(edit->textMargins().right(), 13);
    // The first column of ink on the edit against the first column of ink in the icon itself.
    const auto firstInk = [](const QImage& image, int from, auto ink) {
        for (int x = from; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (ink(image.pixel(x, y)))
                    return x;
        return -1;
    };
    const QImage icon(QStringLiteral(":/VelmarCommonControls/VelmarSingleLineEdit/search.png"));
    ASSERT_EQ(icon.size(), QSize(16, 16));
    const int iconInk = firstInk(icon, 0, [](QRgb p) { return qAlpha(p) == 255; });
    const int drawnInk = firstInk(edit->grab().toImage(), 200, [](QRgb p) { return (p & 0xffffff) == 0x858585; });
    EXPECT_EQ(drawnInk - iconInk, 299 - 16 - 6);

    const QPoint onIcon(277 + 8, contents.height() / 2);
    QMouseEvent move(QEvent::MouseMove, onIcon, edit->mapToGlobal(onIcon), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &move);
    EXPECT_EQ(edit->cursor().shape(), Qt::ArrowCursor);
    const QPoint onText(20, contents.height() / 2);
    QMouseEvent back(QEvent::MouseMove, onText, edit->mapToGlobal(onText), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &back);
    EXPECT_EQ(edit->cursor().shape(), Qt::IBeamCursor);
}

TEST_F(EditsTest, OnlyAPressAndReleaseBothOnTheIconClickIt)
{
    VelmarSingleLineEdit* edit = SearchEdit(window.get(), layout);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    edit->repaint();
    const QPoint icon(277 + 8, edit->contentsRect().height() / 2);
    const QPoint elsewhere(20, icon.y());
    QSignalSpy clicked(edit, &VelmarSingleLineEdit::accessoryClicked);

    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, icon);
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, elsewhere);
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, elsewhere);
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, icon);
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, icon);
    other->setFocus();
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return other->hasFocus(); }));
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, icon);
    EXPECT_EQ(clicked.count(), 0);

    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, icon);
    EXPECT_EQ(clicked.count(), 1);
}

// The icon as drawn: the bounding box of its ink in the edit's own pixels, logical coordinates.
QRect DrawnIcon(VelmarSingleLineEdit* edit)
{
    edit->repaint();
    const QPixmap shot = edit->grab();
    const QImage image = shot.toImage();
    const qreal ratio = shot.devicePixelRatio();
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == 0x858585)
                ink |= QRect(int(x / ratio), int(y / ratio), 1, 1);
    return ink;
}

TEST_F(EditsTest, RightToLeftTheIconStaysInsideAndAClickOnItStillActs)
{
    window->setLayoutDirection(Qt::RightToLeft);
    // No text: its anti-aliased edges could take the icon's grey.
    VelmarSingleLineEdit* edit = SearchEdit(window.get(), layout);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    const QRect ink = DrawnIcon(edit);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(edit->rect().contains(ink));
    QSignalSpy clicked(edit, &VelmarSingleLineEdit::accessoryClicked);
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, ink.center());
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(EditsTest, DISABLED_ScaledTheDrawnIconTakesTheClick)
{
    VelmarSingleLineEdit* edit = SearchEdit(window.get(), layout);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    ASSERT_GT(edit->devicePixelRatioF(), 1.0);
    const QRect ink = DrawnIcon(edit);
    ASSERT_FALSE(ink.isEmpty());
    QSignalSpy clicked(edit, &VelmarSingleLineEdit::accessoryClicked);
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, ink.center());
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(ink.left() - 12, ink.center().y()));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(EditsTest, ScaledScreensStillClickTheIcon)
{
    for (const char* scale : {"1.5", "2"})
        EXPECT_TRUE(VelmarUiTest::RunScaledChild(QStringLiteral("EditsTest.DISABLED_ScaledTheDrawnIconTakesTheClick"), scale));
}

TEST_F(EditsTest, PasswordViewMasksTheTextAndMaxLinesStaysAtLeastOne)
{
    VelmarSingleLineEdit edit;
    edit.setText(QStringLiteral("secret"));
    EXPECT_EQ(edit.displayText(), QStringLiteral("secret"));
    edit.setProperty("password", true);
    EXPECT_TRUE(edit.passwordView());
    EXPECT_NE(edit.displayText(), QStringLiteral("secret"));
    EXPECT_EQ(edit.text(), QStringLiteral("secret"));

    VelmarMultiLineEdit multi;
    for (int lines : {0, -5}) {
        multi.setMaxLines(lines);
        EXPECT_EQ(multi.getMaxLines(), 1);
    }
}

TEST_F(EditsTest, AnAutoExpandingEditGrowsToItsLineLimitAndKeepsItsHeightWhenCleared)
{
    auto* edit = new VelmarMultiLineEdit(window.get());
    layout->addWidget(edit);
    layout->addStretch();
    edit->setAutoExpanding(true);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    EXPECT_GE(edit->height(), 60);
    EXPECT_EQ(edit->height(), 60);

    VelmarMultiLineEditControl* control = edit->getMultiLineWidget();
    control->setFocus();
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return control->hasFocus(); }));
    for (int line = 1; line <= 11; ++line) {
        QTest::keyClicks(edit, QStringLiteral("line %1").arg(line));
        if (line < 11)
            QTest::keyClick(edit, Qt::Key_Return);
    }
    EXPECT_EQ(edit->getTotalLineCount(), 11);
    const QMargins margins = edit->contentsMargins();
    const int lineHeight = int(control->document()->begin().layout()->lineAt(0).height());
    EXPECT_EQ(edit->height(), margins.top() + margins.bottom() + 10 * lineHeight);
    const int grown = edit->height();

    control->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->getPlainText(), QString());
    EXPECT_EQ(edit->height(), grown);

    edit->setAutoExpanding(false);
    EXPECT_EQ(edit->minimumHeight(), 0);
    EXPECT_EQ(edit->maximumHeight(), 16777215);
}

TEST_F(EditsTest, ChildFocusFollowsTheControlsKeyboardFocus)
{
    auto* edit = new VelmarMultiLineEdit(window.get());
    layout->addWidget(edit);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    edit->getMultiLineWidget()->setFocus();
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return edit->property("childFocus").toBool(); }));
    other->setFocus();
    EXPECT_TRUE(VelmarUiTest::WaitFor([&] { return !edit->property("childFocus").toBool(); }));
}

TEST_F(EditsTest, TheFrameRoundTripsBoldHtml)
{
    VelmarFrame frame;
    EXPECT_TRUE(frame.property("childFocus").toBool());
    EXPECT_TRUE(frame.isBackgroundEnabled());
    frame.setHTML(QStringLiteral("plain <b>bold</b>"));
    auto* inner = frame.findChild<VelmarMultiLineEdit*>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->getPlainText(), QStringLiteral("plain bold"));
    EXPECT_EQ(frame.getHTML(), inner->getHtml());
    EXPECT_TRUE(frame.getHTML().contains(QStringLiteral("font-weight:600")));
    EXPECT_TRUE(VelmarFrame::getPrivateStyleSheet().isEmpty());
}

} // namespace
