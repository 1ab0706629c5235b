#pragma once
// A window's geometry saved as text and restored from it. GUI thread only.
//   maximized window:  "MAXIMIZED|" screen number
//   other window:      width "," height "|" x "," y

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace Velmar {
namespace Services {

// The geometry text of `widget`; empty when the window lies on no screen.
QString getFormatedWidgetSize(QWidget* widget);

// The rectangle a geometry text stands for: a maximized window's screen (the first screen when that
// one is gone); with `usePosition`, the saved rectangle when it is still on a screen. A window that
// is off every screen gets, with `fitSize`, a rectangle of `size` centred on the primary screen.
// Otherwise the invalid rectangle (-1, -1, -1 × -1).
QRect setFormatedWidgetSizePosition(const QString& text, const QSize& size, bool usePosition, bool fitSize);

} // namespace Services
} // namespace Velmar
