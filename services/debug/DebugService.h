#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>

#include <mutex>

namespace Velmar {
namespace Services {

// Developer aids shared by the whole process: a clock started at start-up, named timers that
// measure how long steps take, a console for standard output and a switch for Qt's own
// message output.
class DebugService : public QObject {
    Q_OBJECT

public:
    struct VelmarTimerEntry {
        qint64 start = 0; // global clock at the last startTimer
        qint64 timesCalled = 0;
        qint64 totalMs = 0;
        qint64 peakMs = 0;
    };

    // Call once at start-up, before the logger and before any timer is used.
    static void init();
    // Reports the timers to the log and gives Qt back its default message handler.
    static void release();

    // Milliseconds since init.
    static qint64 getGlobalTimerElapsed();

    // Any thread may start and mark timers.
    static void startTimer(const QString& name);
    // Milliseconds since the timer's last start, or -1 for a name that was never started.
    static qint64 markTimer(const QString& name);

    // Gives the process a console, or with the setting "LogConsoleDevice" set to "file", sends
    // standard output and standard error to "stdout.txt" in the current folder.
    static void createConsole();

    // Both make Qt's debug, warning and error messages disappear; release undoes it.
    static void enableDebugMessages();
    static void disableDebugMessages();

private:
    static void ReportVelmarTimers();

    static QElapsedTimer mGlobalTimer;
    static QMap<QString, VelmarTimerEntry> mVelmarTimeMap;
    static std::mutex mVelmarTimerMutex;
};

} // namespace Services
} // namespace Velmar
