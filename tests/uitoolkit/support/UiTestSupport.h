#pragma once
// Shared by the toolkit's window tests on the X server: the toolkit's resources and fonts, a
// monitor of the screen's size for the stand-in layer, and waiting for windows and pixels.

#include "UIToolkit/VelmarCommonUI.h"
#include "helpers/ScopedHardwareRoot.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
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

// Answers the next folder dialog with `path`, typed into its focused name field as a person would
// (unfocused, the field follows the list's selection instead), from inside the dialog's own event
// loop. The list may still be filling when the keys arrive and take the field's text back, and the
// dialog then warns of a folder it cannot find: the warning is closed and the path typed again, up
// to five times, a second apart. A dialog still open after that is cancelled, so that the test
// fails on its own check rather than waiting on a dialog nobody answers. `seen` is called once with
// the dialog before anything is typed; a dialog that does not come within a minute is not waited for.
inline void AnswerFolderDialog(const QString& path, std::function<void(QFileDialog*)> seen = {})
{
    struct State {
        QElapsedTimer sinceStart;
        QElapsedTimer sinceTyped;
        int attempts = 0;
        bool busy = false;
    };
    auto state = std::make_shared<State>();
    state->sinceStart.start();
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, state, path, seen] {
        if (state->busy)
            return; // a wait below runs the event loop, and with it this timer
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* warning = qobject_cast<QMessageBox*>(modal);
        if (!dialog && !(warning && state->attempts > 0)) {
            // Answered (the dialog is gone), or it never came; a message box before anything was
            // typed is someone else's.
            if ((!warning && state->attempts > 0) || state->sinceStart.elapsed() > 60000) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        if (warning) {
            std::fprintf(stderr, "folder dialog warned: %s\n", qPrintable(warning->text()));
            warning->reject();
            return;
        }
        if (state->attempts > 0 && state->sinceTyped.elapsed() < 1000)
            return;
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        state->busy = true;
        if (!edit || state->attempts == 5 || !ShowAndActivate(dialog)) {
            std::fprintf(stderr, "folder dialog not answered after %d attempts: cancelled\n", state->attempts);
            timer->stop();
            timer->deleteLater();
            dialog->reject();
            return;
        }
        if (state->attempts > 0)
            std::fprintf(stderr, "folder dialog still open after typing the path: typing it again\n");
        else if (seen)
            seen(dialog);
        edit->setFocus();
        (void)!QTest::qWaitFor([edit] { return edit->hasFocus(); }, 5000);
        edit->setCompleter(nullptr);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, path);
        ++state->attempts;
        state->sinceTyped.start();
        state->busy = false;
        // Pressed from a timer of its own: a warning opened by the key runs its event loop inside
        // the key's handler, and a timer never fires again while its own handler runs.
        QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
    });
    timer->start();
}

inline QString Hex(QRgb rgb) { return QColor(rgb).name(); }

} // namespace VelmarUiTest
