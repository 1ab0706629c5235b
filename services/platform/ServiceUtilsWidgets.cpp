#include "services/platform/ServiceUtilsWidgets.h"

#include <QFontMetrics>
#include <QMenu>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace Velmar {
namespace Services {

QRegion roundedRect(const QRect& rect, int radius, bool squareTop)
{
    const int diameter = 2 * radius;
    const QSize corner(diameter, diameter);
    const QRect topLeft(rect.topLeft(), corner);
    const QRect topRight(QPoint(rect.right() - diameter + 1, rect.top()), corner);
    const QRect bottomLeft(QPoint(rect.left(), rect.bottom() - diameter + 1), corner);
    const QRect bottomRight(QPoint(rect.right() - diameter + 1, rect.bottom() - diameter + 1), corner);
    const QRegion::RegionType topShape = squareTop ? QRegion::Rectangle : QRegion::Ellipse;

    QRegion region(rect.adjusted(radius, 0, -radius, 0));
    region += rect.adjusted(0, radius, 0, -radius);
    region += QRegion(topLeft, topShape);
    region += QRegion(topRight, topShape);
    region += QRegion(bottomLeft, QRegion::Ellipse);
    region += QRegion(bottomRight, QRegion::Ellipse);
    return region;
}

bool DrawRoundCornerForMenu(QMenu* menu, int radius, bool squareTop)
{
    const QSize size = menu->sizeHint();
    menu->setMask(roundedRect(QRect(0, 0, size.width(), size.height()), radius, squareTop));
    return true;
}

void EnableFontAA(QWidget* widget, bool recursive)
{
    if (recursive)
        for (QObject* child : widget->children())
            if (QWidget* childWidget = qobject_cast<QWidget*>(child))
                EnableFontAA(childWidget, true);
    if (widget->font().styleStrategy() & QFont::PreferAntialias)
        return;
    QFont font = widget->font();
    font.setStyleStrategy(QFont::PreferAntialias);
    widget->setFont(font);
}

namespace {

// Wide scripts: chunks of `maxChars` characters, each cut early where the first break character
// falls near its end so that the next chunk starts with it.
QStringList cutByCount(const QString& text, const QString& breakChars, int maxChars)
{
    QStringList chunks;
    for (int position = 0; position < text.size();) {
        QString chunk = text.mid(position, maxChars);
        if (!breakChars.isEmpty()) {
            const int at = chunk.indexOf(breakChars.at(0));
            // A cut at the chunk's first character would leave it empty and never move on.
            if (at > 0 && at > maxChars - breakChars.size())
                chunk.truncate(at);
        }
        chunks << chunk;
        position += chunk.size();
    }
    return chunks;
}

// Latin text: lines of at most `wrapChars` characters, each ending after its last blank.
QStringList wrapAtBlanks(const QString& text, int wrapChars)
{
    QStringList lines;
    for (int position = 0; position < text.size();) {
        const QString piece = text.mid(position, wrapChars);
        // A rest shorter than a line has no character at wrapChars - 1 to search back from: it
        // is the last line.
        const int blank = piece.size() < wrapChars ? -1 : piece.lastIndexOf(QLatin1Char(' '), wrapChars - 1);
        const QString line = blank >= 0 ? piece.left(blank + 1) : piece;
        lines << line;
        position += line.size();
    }
    return lines;
}

} // namespace

QString FormatToolTip(const QString& text, const QString& breakChars, int maxChars, int wrapChars)
{
    // Counts below 1 would never move through the text.
    maxChars = std::max(maxChars, 1);
    wrapChars = std::max(wrapChars, 1);

    const QFontMetrics metrics(QToolTip::font());
    const qreal averageWidth = metrics.averageCharWidth();

    // 1. Narrow enough as it is.
    if (metrics.horizontalAdvance(text) < maxChars * averageWidth)
        return text;

    // 2. Wide script: its characters are far wider than the average Latin one.
    if (metrics.horizontalAdvance(text.left(maxChars)) >= 1.5 * maxChars * averageWidth)
        return cutByCount(text, breakChars, maxChars).join(QLatin1Char('\n'));

    // 3.
    return wrapAtBlanks(text, wrapChars).join(QLatin1Char('\n'));
}

} // namespace Services
} // namespace Velmar
