#include "services/platform/ServiceUtilsGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include <cmath>

namespace Velmar {
namespace Services {

namespace {

const QString kMaximized = QStringLiteral("MAXIMIZED");
// Room left around a restored window that would not fit on the primary screen.
constexpr int kFitMargin = 50;

// "a,b" as two numbers; a missing or non-numeric part counts as 0.
QPoint numberPair(const QString& text)
{
    const int comma = text.indexOf(QLatin1Char(','));
    const QString first = comma < 0 ? text : text.left(comma);
    const QString second = comma < 0 ? QString() : text.mid(comma + 1);
    return QPoint(first.toInt(), second.toInt());
}

// 5. `size`, no larger than the primary screen allows, centred on that screen.
QRect centredOnPrimary(QSize size)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    if (size.height() > available.height())
        size.setHeight(available.height() - kFitMargin);
    if (size.width() > available.width())
        size.setWidth(available.width() - kFitMargin);
    const double centreX = available.x() + available.width() / 2.0;
    const double centreY = available.y() + available.height() / 2.0;
    const QPoint topLeft(static_cast<int>(std::lround(centreX - size.width() / 2.0)),
                         static_cast<int>(std::lround(centreY - size.height() / 2.0)));
    return QRect(topLeft, size);
}

} // namespace

QString getFormatedWidgetSize(QWidget* widget)
{
    if (widget->isMaximized())
        return kMaximized + QLatin1Char('|') + QString::number(QGuiApplication::screens().indexOf(widget->screen()));

    const QRect geometry = widget->geometry();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(geometry)) {
            const QPoint position = widget->pos();
            const QSize size = widget->size();
            return QStringLiteral("%1,%2|%3,%4").arg(size.width()).arg(size.height()).arg(position.x()).arg(position.y());
        }
    return QString();
}

QRect setFormatedWidgetSizePosition(const QString& text, const QSize& size, bool usePosition, bool fitSize)
{
    // 1.
    QRect result(-1, -1, -1, -1);
    const QScreen* screen = QGuiApplication::primaryScreen();

    // 2.
    const QStringList parts = text.split(QLatin1Char('|'));
    const QString& firstPart = parts.first();
    const QString& lastPart = parts.last();

    // 3. A screen number that is out of range (gone, or not a screen at all) means the first one.
    if (firstPart.contains(kMaximized, Qt::CaseInsensitive)) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        int number = lastPart.toInt();
        if (number < 0 || number >= screens.size())
            number = 0;
        return screens.at(number)->availableGeometry();
    }

    // 4.
    bool offScreen = false;
    if (usePosition) {
        const QPoint position = numberPair(lastPart);
        const QPoint extent = numberPair(firstPart);
        const QRect saved(position.x(), position.y(), extent.x(), extent.y());
        if (const QScreen* holder = QGuiApplication::screenAt(saved.center()))
            screen = holder;
        if (saved.intersects(screen->availableGeometry()))
            result = saved;
        else
            offScreen = true;
    }

    // 5.
    if (fitSize && offScreen)
        return centredOnPrimary(size);
    return result;
}

} // namespace Services
} // namespace Velmar
