#pragma once
// The folder dialog of a test, answered by keys as a person would.

#include "uitoolkit/support/UiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace VelmarUiTest {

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

} // namespace VelmarUiTest
