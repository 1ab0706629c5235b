#include "UIToolkit/VelmarCommonUIUtils.h"

#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

namespace Velmar {
namespace UIToolkit {
namespace VelmarCommonUIUtils {

void DrawImageSlices(QPainter& painter, QPixmap& pixmap, const QRect& target, const QMargins& slices)
{
    if (slices.isNull()) {
        painter.drawPixmap(target, pixmap);
        return;
    }
    if (slices.top() != 0 || slices.bottom() != 0 || (slices.left() == 0 && slices.right() == 0))
        return;
    const bool clip = target.width() < pixmap.width();
    if (clip) {
        painter.save();
        painter.setClipRect(target, Qt::ReplaceClip);
    }
    const int height = pixmap.height();
    painter.drawPixmap(QRect(target.left(), target.top(), slices.left(), target.height()), pixmap,
                       QRect(0, 0, slices.left(), height));
    if (slices.left() < target.width()) {
        painter.drawPixmap(QRect(target.left() + target.width() - slices.right(), target.top(), slices.right(),
                                 target.height()),
                           pixmap, QRect(pixmap.width() - slices.right(), 0, slices.right(), height));
        const QRect middleSource(slices.left(), 0, pixmap.width() - slices.left() - slices.right(), height);
        const QRect middleTarget(target.left() + slices.left(), target.top(),
                                 target.width() - slices.left() - slices.right(), target.height());
        // Slices wider than the pixmap or the target leave no middle to stretch.
        if (middleSource.width() > 0 && middleTarget.width() > 0)
            painter.drawPixmap(middleTarget, pixmap, middleSource);
    }
    if (clip)
        painter.restore();
}

bool DrawRoundCorner(QWidget* widget, const int& radius, const bool& squareTop)
{
    const int width = widget->width();
    const int height = widget->height();
    const int side = 2 * radius;
    QRegion region(QRect(radius, 0, width - side, height));
    region += QRect(0, radius, width, height - side);
    const QRect topLeft(0, 0, side, side);
    const QRect topRight(width - side, 0, side, side);
    region += QRegion(QRect(0, height - side, side, side), QRegion::Ellipse);
    region += QRegion(QRect(width - side, height - side, side, side), QRegion::Ellipse);
    const QRegion::RegionType top = squareTop ? QRegion::Rectangle : QRegion::Ellipse;
    region += QRegion(topLeft, top);
    region += QRegion(topRight, top);
    widget->setMask(region);
    return true;
}

} // namespace VelmarCommonUIUtils
} // namespace UIToolkit
} // namespace Velmar
