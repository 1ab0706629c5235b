// Menu masks, font antialiasing, tooltip wrapping and the window-geometry text.
#include "services/platform/ServiceUtilsGeometry.h"
#include "services/platform/ServiceUtilsWidgets.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Services;

TEST(RoundedRect, CutsEllipticCornersAndKeepsSquareTopsWhenAsked)
{
    const QRect rect(10, 20, 100, 50);
    struct Case {
        QPoint point;
        bool inRounded;
        bool inSquareTop;
    } const cases[] = {
        {{10, 20}, false, true},   // top-left corner point
        {{109, 20}, false, true},  // top-right
        {{10, 69}, false, false},  // bottom-left: always round
        {{109, 69}, false, false}, // bottom-right
        {{60, 20}, true, true},    // middle of the top edge
        {{10, 45}, true, true},    // middle of the left edge
        {{14, 24}, true, true},    // inside the corner's arc
        {{9, 45}, false, false},   // outside the rectangle
    };
    const QRegion rounded = roundedRect(rect, 10, false);
    const QRegion squareTop = roundedRect(rect, 10, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_EQ(rounded.contains(c.point), c.inRounded);
        EXPECT_EQ(squareTop.contains(c.point), c.inSquareTop);
    }
    EXPECT_EQ(rounded.boundingRect(), rect);
}

TEST(RoundedRect, MenuMaskCoversTheMenusSizeHint)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    EXPECT_TRUE(DrawRoundCornerForMenu(&menu, 6, true));
    const QSize hint = menu.sizeHint();
    EXPECT_EQ(menu.mask(), roundedRect(QRect(QPoint(0, 0), hint), 6, true));
}

TEST(EnableFontAA, WidgetAlwaysAndChildrenOnlyWhenRecursive)
{
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive);
        QWidget parent;
        auto* child = new QLabel(&parent);
        auto* grandChild = new QLabel(child);
        QFont noAntialias = parent.font();
        noAntialias.setStyleStrategy(QFont::NoAntialias);
        for (QWidget* widget : {&parent, static_cast<QWidget*>(child), static_cast<QWidget*>(grandChild)})
            widget->setFont(noAntialias);

        EnableFontAA(&parent, recursive);
        EXPECT_EQ(parent.font().styleStrategy(), QFont::PreferAntialias);
        const QFont::StyleStrategy expected = recursive ? QFont::PreferAntialias : QFont::NoAntialias;
        EXPECT_EQ(child->font().styleStrategy(), expected);
        EXPECT_EQ(grandChild->font().styleStrategy(), expected);
    }
}

// ---- FormatToolTip ---------------------------------------------------------------------------

// A character that the tooltip font draws at least 1.8 average characters wide, as the glyphs of
// wide scripts are.
QChar wideCharacter()
{
    const QFontMetrics metrics(QToolTip::font());
    for (QChar c : QStringLiteral("\u65e5\uff37\u2014\u2e3b\u2003"))
        if (metrics.horizontalAdvance(c) >= 1.8 * metrics.averageCharWidth())
            return c;
    return QChar();
}

TEST(FormatToolTip, NarrowTextStaysAsItIs)
{
    EXPECT_EQ(FormatToolTip(QStringLiteral("Short tip"), QString(), 40, 20), QStringLiteral("Short tip"));
}

TEST(FormatToolTip, LatinTextWrapsAfterTheLastBlankOfEachPiece)
{
    struct Case {
        const char* text;
        int wrapChars;
        const char* expected;
    } const cases[] = {
        {"aaaa bbbb cccc dddd", 10, "aaaa bbbb \ncccc dddd"}, // the rest fits on one line
        {"abcdefghijkl mn op", 5, "abcde\nfghij\nkl \nmn \nop"}, // no blank: cut by count
        {"one two three four five six", 12, "one two \nthree four \nfive six"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatToolTip(QString::fromLatin1(c.text), QString(), 5, c.wrapChars).toStdString(), c.expected);
    }
}

TEST(FormatToolTip, WideScriptIsCutByCountAndEarlierAtABreakCharacter)
{
    const QChar wide = wideCharacter();
    ASSERT_FALSE(wide.isNull()) << "the tooltip font has no wide character";
    const QString w = QString(wide);

    EXPECT_EQ(FormatToolTip(w.repeated(25), QString(), 10, 40), QStringList({w.repeated(10), w.repeated(10), w.repeated(5)}).join('\n'));

    // The first break character late in a chunk starts the next chunk; early in one it is kept.
    const QString text = w.repeated(8) + '|' + w.repeated(16);
    EXPECT_EQ(FormatToolTip(text, QStringLiteral("|ab"), 10, 40),
              QStringList({w.repeated(8), '|' + w.repeated(9), w.repeated(7)}).join('\n'));
}

TEST(FormatToolTip, CountsBelowOneStillEnd)
{
    const QChar wide = wideCharacter();
    ASSERT_FALSE(wide.isNull());
    const QString latin = QStringLiteral("a tip long enough to need wrapping at some point");
    const QString wideText = QString(wide).repeated(6);
    struct Case {
        QString text;
        QString breakChars;
        int maxChars;
        int wrapChars;
    } const cases[] = {
        {latin, {}, 0, 0}, {latin, {}, -3, -3}, {latin, {}, 10, 0}, {latin, {}, 0, 12},
        {wideText, {}, 0, 5}, {wideText, {}, -3, 5},
        // A break character at a chunk's start, with more break characters than the chunk holds.
        {'|' + wideText, QStringLiteral("|abc"), 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.toStdString() << " max " << c.maxChars << " wrap " << c.wrapChars);
        const QString result = FormatToolTip(c.text, c.breakChars, c.maxChars, c.wrapChars);
        EXPECT_EQ(QString(result).remove('\n'), c.text);
        for (const QString& line : result.split('\n'))
            EXPECT_FALSE(line.isEmpty());
    }
}

// ---- Window geometry -------------------------------------------------------------------------

const QRect kInvalid(-1, -1, -1, -1);

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST(WindowGeometry, TextsRestoreToTheirRectangles)
{
    // The offscreen platform has a single screen; a screen that is gone is one whose number or
    // area no longer exists.
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    const QRect screen = available();
    const QPoint centre = screen.center();
    struct Case {
        const char* text;
        QSize size;
        bool usePosition;
        bool fitSize;
        QRect expected;
    } const cases[] = {
        {"MAXIMIZED|0", {}, false, false, screen},
        {"maximized|7", {}, true, true, screen},
        {"MAXIMIZED|-1", {}, false, false, screen},
        {"MAXIMIZED|", {}, false, false, screen},
        {"400,300|10,20", {}, true, false, {10, 20, 400, 300}},
        {"400,300|10,20", {200, 100}, false, true, kInvalid},  // not used, so not off-screen
        {"400,300|9000,9000", {200, 100}, true, false, kInvalid},
        {"400,300|9000,9000", {200, 100}, true, true, {centre.x() - 99, centre.y() - 49, 200, 100}},
        {"400,300|-5000,20", {screen.width() + 1, screen.height() + 7}, true, true,
         {screen.x() + 25, screen.y() + 25, screen.width() - 50, screen.height() - 50}},
        {"abc|def", {200, 100}, true, true, {centre.x() - 99, centre.y() - 49, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " use " << c.usePosition << " fit " << c.fitSize);
        EXPECT_EQ(setFormatedWidgetSizePosition(QString::fromLatin1(c.text), c.size, c.usePosition, c.fitSize),
                  c.expected);
    }
}

TEST(WindowGeometry, WidgetTextRoundTrips)
{
    QWidget widget;
    widget.setGeometry(30, 40, 320, 200);
    const QString text = getFormatedWidgetSize(&widget);
    EXPECT_EQ(text, QStringLiteral("320,200|30,40"));
    EXPECT_EQ(setFormatedWidgetSizePosition(text, QSize(), true, false), QRect(30, 40, 320, 200));

    widget.move(available().right() + 100, 40);
    EXPECT_EQ(getFormatedWidgetSize(&widget), QString());

    widget.showMaximized();
    EXPECT_EQ(getFormatedWidgetSize(&widget), QStringLiteral("MAXIMIZED|0"));
}

} // namespace
