#include "services/debug/DebugService.h"

#include "oslayer/Console.h"
#include "services/log/Logger.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QMetaType>
#include <QtGlobal>

#include <cstdio>
#include <iostream>

namespace Velmar {
namespace Services {

QElapsedTimer DebugService::mGlobalTimer;
QMap<QString, DebugService::VelmarTimerEntry> DebugService::mVelmarTimeMap;
std::mutex DebugService::mVelmarTimerMutex;

namespace {

void discardQtMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// One file behind both streams: two separate openings would each keep their own position and
// write over each other's output. The streams are only moved once the file is open, so a
// failure leaves them where they were.
void redirectStandardStreamsToFile()
{
    std::FILE* file = std::fopen("stdout.txt", "w");
    if (!file) {
        LOG_ERROR << "Could not open stdout.txt for the console output";
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = oslayer::_fileno(file);
    const bool moved = oslayer::_dup2(fd, oslayer::_fileno(stdout)) == 0
                       && oslayer::_dup2(fd, oslayer::_fileno(stderr)) == 0;
    std::fclose(file);
    if (!moved)
        LOG_ERROR << "Could not send the console output to stdout.txt";
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void attachStandardStreamsToConsole()
{
    struct StreamAndHandle {
        std::FILE* stream;
        oslayer::DWORD handle;
    };
    const StreamAndHandle streams[] = {{stdout, oslayer::STD_OUTPUT_HANDLE},
                                       {stdin, oslayer::STD_INPUT_HANDLE},
                                       {stderr, oslayer::STD_ERROR_HANDLE}};
    for (const StreamAndHandle& entry : streams) {
        if (entry.stream != stdin)
            std::fflush(entry.stream);
        const int console = oslayer::GetStdHandle(entry.handle);
        if (console >= 0)
            oslayer::_dup2(console, oslayer::_fileno(entry.stream));
        std::setvbuf(entry.stream, nullptr, _IONBF, 0);
    }
}

} // namespace

void DebugService::init()
{
    // ThreadNameSetter hands its name through a queued call.
    qRegisterMetaType<const char*>("const char*");
    mGlobalTimer.start();
}

void DebugService::release()
{
    ReportVelmarTimers();
    qInstallMessageHandler(nullptr);
}

qint64 DebugService::getGlobalTimerElapsed()
{
    return mGlobalTimer.elapsed();
}

void DebugService::startTimer(const QString& name)
{
    std::lock_guard<std::mutex> lock(mVelmarTimerMutex);
    mVelmarTimeMap[name].start = getGlobalTimerElapsed();
}

qint64 DebugService::markTimer(const QString& name)
{
    std::lock_guard<std::mutex> lock(mVelmarTimerMutex);
    // 1.
    const auto found = mVelmarTimeMap.find(name);
    if (found == mVelmarTimeMap.end())
        return -1;
    VelmarTimerEntry& entry = found.value();
    // 2.
    const qint64 elapsed = getGlobalTimerElapsed() - entry.start;
    // 3. The start stays, so later marks still measure from it.
    ++entry.timesCalled;
    entry.totalMs += elapsed;
    if (elapsed > entry.peakMs)
        entry.peakMs = elapsed;
    // 4.
    return elapsed;
}

void DebugService::ReportVelmarTimers()
{
    // A copy, so that the timer lock is never held while the logger (and whoever listens to it)
    // runs; a listener may well mark a timer.
    QMap<QString, VelmarTimerEntry> timers;
    {
        std::lock_guard<std::mutex> lock(mVelmarTimerMutex);
        timers = mVelmarTimeMap;
    }
    LOG_EVENT << "Reporting on " << QString::number(timers.size()) << " Velmar Timers.";
    for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
        const VelmarTimerEntry& entry = it.value();
        const qint64 average = entry.timesCalled ? entry.totalMs / entry.timesCalled : 0;
        LOG_EVENT << "VelmarTimer: \"" << it.key() << "\" Times Called:"
                  << QString::number(entry.timesCalled) << " Average:" << QString::number(average)
                  << "ms Peak: " << QString::number(entry.peakMs) << "ms";
    }
}

void DebugService::createConsole()
{
    // 1.
    const bool toFile = readSetting(SETTING_LogConsoleDevice).toString() == QLatin1String("file");
    // 2.
    oslayer::AllocConsole();
    // 3. and 4.
    if (toFile)
        redirectStandardStreamsToFile();
    else
        attachStandardStreamsToConsole();
    // 5.
    std::ios::sync_with_stdio(true);
}

void DebugService::enableDebugMessages()
{
    qInstallMessageHandler(discardQtMessage);
}

void DebugService::disableDebugMessages()
{
    qInstallMessageHandler(discardQtMessage);
}

} // namespace Services
} // namespace Velmar
