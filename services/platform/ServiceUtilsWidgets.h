#pragma once
// Widget utilities of the services library: rounded menu masks, font antialiasing and tooltip line
// wrapping. GUI thread only.

#include <QRect>
#include <QRegion>
#include <QString>

class QMenu;
class QWidget;

namespace Velmar {
namespace Services {

// `rect` with corners of `radius`; with `squareTop` the two top corners stay square.
QRegion roundedRect(const QRect& rect, int radius, bool squareTop);
// Masks the menu to roundedRect over its size hint; always true.
bool DrawRoundCornerForMenu(QMenu* menu, int radius, bool squareTop);

// Gives the widget (and with `recursive` every widget below it) an antialiased font.
void EnableFontAA(QWidget* widget, bool recursive);

// Breaks a tooltip text wider than `maxChars` average characters of the tooltip font into lines:
// Latin text at blanks into lines of `wrapChars` characters, wide scripts every `maxChars`
// characters (or earlier at the first of `breakChars`). Counts below 1 count as 1.
QString FormatToolTip(const QString& text, const QString& breakChars, int maxChars, int wrapChars);

} // namespace Services
} // namespace Velmar
