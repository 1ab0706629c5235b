#pragma once
// Shared by the toolkit's window tests on the X server: the toolkit's resources and fonts, a
// monitor of the screen's size for the stand-in layer, and waiting for windows and pixels.

#include "UIToolkit/VelmarCommonUI.h"
#include "helpers/ScopedHardwareRoot.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace VelmarUiTest {

inline void InitToolkit()
{
    Velmar::UIToolkit::VelmarCommonUI::initCommonControls();
    Velmar::UIToolkit::VelmarCommonUI::initFonts();
    Velmar::UIToolkit::VelmarCommonUI::changeCurrentLang(QStringLiteral("en_US"));
}

// One connected monitor the size of the X screen, so that the layer's monitors match Qt's screen.
inline std::unique_ptr<VelmarTest::ScopedHardwareRoot> MonitorOfScreen()
{
    auto root = std::make_unique<VelmarTest::ScopedHardwareRoot>();
    const QSize size = QGuiApplication::primaryScreen()->geometry().size();
    root->write("/sys/class/drm/card0-DP-1/status", "connected\n");
    root->write("/sys/class/drm/card0-DP-1/modes",
                std::to_string(size.width()) + "x" + std::to_string(size.height()) + "\n");
    return root;
}

// Runs the event loop until `done` holds or `timeoutMs` passes; whether it holds.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// What the X server shows of `widget` (its own pixels only for opaque windows).
inline QImage ServerPixels(QWidget* widget)
{
    QCoreApplication::processEvents();
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// Shows `window`, waits until the server has exposed it and makes it the active window.
inline bool ShowAndActivate(QWidget* window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

inline QString Hex(QRgb rgb) { return QColor(rgb).name(); }

} // namespace VelmarUiTest
