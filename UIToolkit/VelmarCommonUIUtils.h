#pragma once
// Drawing helpers shared by the toolkit's widgets.

#include <QMargins>
#include <QRect>

class QPainter;
class QPixmap;
class QWidget;

namespace Velmar {
namespace UIToolkit {
namespace VelmarCommonUIUtils {

// Draws `pixmap` into `target` in three horizontal slices: the left and right slices keep their
// width, the middle is stretched. All margins 0 stretches the whole pixmap; a top or bottom margin,
// or left and right both 0, draws nothing (only horizontal slicing exists).
void DrawImageSlices(QPainter& painter, QPixmap& pixmap, const QRect& target, const QMargins& slices);

// Masks `widget` to its rectangle with corners rounded by `radius`; the top corners stay square
// when `squareTop` is set. Returns true.
bool DrawRoundCorner(QWidget* widget, const int& radius, const bool& squareTop);

} // namespace VelmarCommonUIUtils
} // namespace UIToolkit
} // namespace Velmar
