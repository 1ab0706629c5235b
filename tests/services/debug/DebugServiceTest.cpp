// Named timers and their report, thread names, the console redirection and the Qt message
// switches.
#include "services/debug/DebugService.h"
#include "services/debug/ThreadNameSetter.h"
#include "services/log/Logger.h"
#include "services/settings/SettingDefinitions.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QThread>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Velmar::Services;

namespace {

const char* const kReportFunction = "Velmar::Services::DebugService::ReportVelmarTimers";

struct TimerRow {
    QString name;
    qint64 timesCalled, average, peak;
};

QString rowText(const TimerRow& row)
{
    return QStringLiteral("VelmarTimer: \"%1\" Times Called:%2 Average:%3ms Peak: %4ms")
        .arg(row.name)
        .arg(row.timesCalled)
        .arg(row.average)
        .arg(row.peak);
}

TimerRow parseRow(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^VelmarTimer: \"(.*)\" Times Called:(\\d+) Average:(\\d+)ms Peak: (\\d+)ms$"));
    const QRegularExpressionMatch match = pattern.match(text);
    EXPECT_TRUE(match.hasMatch()) << text.toStdString();
    return {match.captured(1), match.captured(2).toLongLong(), match.captured(3).toLongLong(),
            match.captured(4).toLongLong()};
}

// The report that release writes, checked for its frame (level, function, the count row), cut
// down to the timers whose names begin with `prefix`: other cases of this program leave their
// timers behind in the same process.
QStringList reportRows(const QString& prefix)
{
    struct Statement {
        LogMsgType level;
        QString function, message;
    };
    std::vector<Statement> statements;
    {
        QObject receiver;
        QObject::connect(
            Logger::Instance(), &Logger::onNewLogEntry, &receiver,
            [&](LogMsgType level, const QString& function, const QString& message, const QString&, int) {
                statements.push_back({level, function, message});
            },
            Qt::DirectConnection);
        DebugService::release();
    }
    QStringList rows;
    if (statements.empty()) {
        ADD_FAILURE() << "no report";
        return rows;
    }
    for (const Statement& statement : statements) {
        EXPECT_EQ(statement.level, LogEvent) << statement.message.toStdString();
        EXPECT_EQ(statement.function, kReportFunction);
    }
    EXPECT_EQ(statements.front().message,
              QStringLiteral("Reporting on %1 Velmar Timers.").arg(statements.size() - 1));
    for (std::size_t i = 1; i < statements.size(); ++i)
        if (statements[i].message.startsWith(QStringLiteral("VelmarTimer: \"") + prefix))
            rows << statements[i].message;
    return rows;
}

// A timer-name prefix of its own for each use: timers live as long as the process, and a
// repeated run of a case must not meet the timers of the one before.
QString freshPrefix(const char* area)
{
    static std::atomic<int> counter {0};
    return QStringLiteral("%1%2.").arg(QLatin1String(area)).arg(++counter);
}

// Spins until the global clock reads at least `milliseconds`: the cases need time to pass on
// that clock, not on another thread.
void passClockTo(qint64 milliseconds)
{
    while (DebugService::getGlobalTimerElapsed() < milliseconds)
        std::this_thread::yield();
}

class DebugServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        DebugService::init();
        Logger::Instance(); // statements are only announced once the logger exists
    }
};

TEST_F(DebugServiceTest, MarksMeasureFromTheLastStart)
{
    const QString prefix = freshPrefix("Marks");
    const QString name = prefix + QStringLiteral("twice");
    EXPECT_EQ(DebugService::markTimer(prefix + QStringLiteral("neverStarted")), -1);

    const qint64 beforeStart = DebugService::getGlobalTimerElapsed();
    DebugService::startTimer(name);
    const qint64 afterStart = DebugService::getGlobalTimerElapsed();
    passClockTo(afterStart + 2);
    const qint64 first = DebugService::markTimer(name);
    passClockTo(DebugService::getGlobalTimerElapsed() + 3);
    const qint64 beforeSecond = DebugService::getGlobalTimerElapsed();
    const qint64 second = DebugService::markTimer(name);
    const qint64 afterSecond = DebugService::getGlobalTimerElapsed();

    EXPECT_GE(first, 2);
    // From the start, not from the first mark.
    EXPECT_GE(second, beforeSecond - afterStart);
    EXPECT_LE(second, afterSecond - beforeStart);
    EXPECT_EQ(reportRows(prefix),
              QStringList{rowText({name, 2, (first + second) / 2, second})});

    // A new start moves the origin of later marks: the mark after it is no longer than the time
    // around the two calls, where one from the first start would hold the 20 ms passed before.
    // The peak stays the longest mark; this thread may be held between the two calls, so that
    // the last mark is the longest, but on an idle machine it is the second.
    passClockTo(afterSecond + 20);
    const qint64 beforeRestart = DebugService::getGlobalTimerElapsed();
    DebugService::startTimer(name);
    const qint64 third = DebugService::markTimer(name);
    const qint64 afterThird = DebugService::getGlobalTimerElapsed();
    EXPECT_LE(third, afterThird - beforeRestart);
    EXPECT_EQ(reportRows(prefix),
              QStringList{rowText({name, 3, (first + second + third) / 3, std::max(second, third)})});
}

TEST_F(DebugServiceTest, ReportListsTimersInAscendingNameOrder)
{
    const QString prefix = freshPrefix("Report");
    // Names compare by code unit: upper case before lower case.
    DebugService::startTimer(prefix + QStringLiteral("beta"));
    DebugService::startTimer(prefix + QStringLiteral("Zeta"));
    DebugService::startTimer(prefix + QStringLiteral("Alpha"));
    EXPECT_EQ(DebugService::markTimer(prefix + QStringLiteral("unstarted")), -1);
    const qint64 zeta = DebugService::markTimer(prefix + QStringLiteral("Zeta"));
    const qint64 beta = DebugService::markTimer(prefix + QStringLiteral("beta"));

    EXPECT_EQ(reportRows(prefix),
              (QStringList{rowText({prefix + QStringLiteral("Alpha"), 0, 0, 0}),
                           rowText({prefix + QStringLiteral("Zeta"), 1, zeta, zeta}),
                           rowText({prefix + QStringLiteral("beta"), 1, beta, beta})}));
}

TEST_F(DebugServiceTest, TimersStayConsistentUnderConcurrentUse)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    const QString prefix = freshPrefix("Concurrent");
    const QString shared = prefix + QStringLiteral("shared");
    std::atomic<int> unstartedMarks {0};
    std::atomic<int> backwardMarks {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const QString own = prefix + QStringLiteral("own%1").arg(t);
            DebugService::startTimer(own);
            qint64 previous = 0;
            for (int round = 0; round < kRounds; ++round) {
                DebugService::startTimer(shared);
                if (DebugService::markTimer(shared) < 0)
                    ++unstartedMarks;
                // The own timer is never restarted, so its marks can only grow.
                const qint64 mark = DebugService::markTimer(own);
                if (mark < previous)
                    ++backwardMarks;
                previous = mark;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(unstartedMarks, 0);
    EXPECT_EQ(backwardMarks, 0);
    const QStringList rows = reportRows(prefix);
    ASSERT_EQ(rows.size(), kThreads + 1);
    for (const QString& text : rows) {
        const TimerRow row = parseRow(text);
        EXPECT_EQ(row.timesCalled, row.name == shared ? kThreads * kRounds : kRounds) << text.toStdString();
        EXPECT_LE(row.average, row.peak) << text.toStdString();
    }
}

QString commOf(pid_t tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(file.readAll()).trimmed();
}

// Answers with the id of the thread it lives in when an event posted to it arrives, that is after
// everything posted to that thread before. The answer crosses through a standard lock, a static
// one that the probe takes before it looks at anything the posting thread made: Qt's own
// hand-over is invisible to ThreadSanitizer.
class ThreadIdProbe : public QObject {
public:
    explicit ThreadIdProbe(std::shared_ptr<pid_t> answer) : mAnswer(std::move(answer)) {}

    static std::mutex sMutex;
    static std::condition_variable sArrived;

protected:
    bool event(QEvent* event) override
    {
        std::unique_lock<std::mutex> lock(sMutex);
        if (event->type() != QEvent::User) {
            lock.unlock();
            return QObject::event(event);
        }
        *mAnswer = gettid();
        sArrived.notify_all();
        lock.unlock();
        deleteLater();
        return true;
    }

private:
    std::shared_ptr<pid_t> mAnswer;
};

std::mutex ThreadIdProbe::sMutex;
std::condition_variable ThreadIdProbe::sArrived;

// The id of `thread`, asked from inside it once everything already posted to it has run; 0 when
// no answer comes.
pid_t threadIdAfterPendingEvents(QThread* thread)
{
    auto answer = std::make_shared<pid_t>(0);
    auto* probe = new ThreadIdProbe(answer); // deletes itself once it has answered
    // Before the lock: moveToThread delivers an event to the probe on this thread.
    probe->moveToThread(thread);
    std::unique_lock<std::mutex> lock(ThreadIdProbe::sMutex);
    QCoreApplication::postEvent(probe, new QEvent(QEvent::User));
    ThreadIdProbe::sArrived.wait_for(lock, std::chrono::seconds(30), [&] { return *answer != 0; });
    return *answer;
}

TEST_F(DebugServiceTest, RunningThreadTakesItsNameCutTo15Bytes)
{
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"VelmarWorker", "VelmarWorker"},
        {"VelmarContentProtocolThread", "VelmarContentPr"},
    };
    for (const auto& c : cases) {
        QThread thread;
        thread.start();
        ThreadNameSetter::setThreadName(&thread, c.name);
        const pid_t tid = threadIdAfterPendingEvents(&thread);
        EXPECT_EQ(commOf(tid), c.shown) << c.name;
        thread.quit();
        EXPECT_TRUE(thread.wait(30000));
    }

    QString own;
    std::thread plain([&] {
        ThreadNameSetter::setCurrentThreadName("VelmarPlain");
        own = commOf(gettid());
    });
    plain.join();
    EXPECT_EQ(own, "VelmarPlain");
}

TEST_F(DebugServiceTest, ThreadNotRunningIsNotNamed)
{
    QThread thread;
    ThreadNameSetter::setThreadName(&thread, "VelmarTooEarly");
    // A name left queued would be taken as soon as the thread runs.
    thread.start();
    const pid_t tid = threadIdAfterPendingEvents(&thread);
    EXPECT_NE(commOf(tid), "VelmarTooEarly");
    thread.quit();
    EXPECT_TRUE(thread.wait(30000));
}

std::string readFile(const std::string& path, bool* exists = nullptr)
{
    QFile file(QString::fromStdString(path));
    const bool opened = file.open(QIODevice::ReadOnly);
    if (exists)
        *exists = opened;
    return opened ? file.readAll().toStdString() : std::string();
}

// Points the child's descriptors 1 and 2 at one appending file, so what reaches them unchanged
// can be read back.
bool captureStandardOutput(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::dup2(fd, 1) == 1 && ::dup2(fd, 2) == 2;
    ::close(fd);
    return ok;
}

TEST_F(DebugServiceTest, ConsoleDeviceFileSendsBothStreamsToStdoutTxt)
{
    const std::string written = "out-printf\nerr-fputs\nout-cout\nerr-cerr\n";
    const struct {
        const char* device;
        bool toFile;
    } cases[] = {{"file", true}, {"", false}, {"console", false}};
    for (const auto& c : cases) {
        const std::string dir = VelmarTest::makeTempDir();
        const std::string captured = dir + "/captured.txt";
        std::fflush(nullptr); // the child must not repeat what this process has buffered
        const int status = VelmarTest::runInChild([&] {
            if (::chdir(dir.c_str()) != 0 || !captureStandardOutput(captured))
                return 2;
            SETTING_LogConsoleDevice.updateDefaultValue(Variant(QString::fromUtf8(c.device)));
            DebugService::createConsole();
            std::printf("out-printf\n");
            std::fputs("err-fputs\n", stderr);
            std::cout << "out-cout\n";
            std::cerr << "err-cerr\n";
            // No flush: the child leaves through _exit, so only unbuffered output arrives.
            return 0;
        });
        ASSERT_EQ(status, 0) << c.device;
        bool fileMade = false;
        const std::string inFile = readFile(dir + "/stdout.txt", &fileMade);
        EXPECT_EQ(fileMade, c.toFile) << c.device;
        EXPECT_EQ(inFile, c.toFile ? written : "") << c.device;
        EXPECT_EQ(readFile(captured), c.toFile ? "" : written) << c.device;
    }
}

TEST_F(DebugServiceTest, DebugMessageSwitchesSwallowQtMessagesUntilRelease)
{
    const struct {
        const char* label;
        void (*install)();
    } cases[] = {{"enable", &DebugService::enableDebugMessages},
                 {"disable", &DebugService::disableDebugMessages}};
    for (const auto& c : cases) {
        const std::string dir = VelmarTest::makeTempDir();
        const std::string captured = dir + "/stderr.txt";
        std::fflush(nullptr);
        const int status = VelmarTest::runInChild([&] {
            if (!captureStandardOutput(captured))
                return 2;
            qWarning("visible-before");
            c.install();
            qDebug("hidden-debug");
            qWarning("hidden-warning");
            qCritical("hidden-critical");
            DebugService::release();
            qWarning("visible-after");
            return 0;
        });
        ASSERT_EQ(status, 0) << c.label;
        const std::string output = readFile(captured);
        EXPECT_NE(output.find("visible-before"), std::string::npos) << c.label << ": " << output;
        EXPECT_NE(output.find("visible-after"), std::string::npos) << c.label << ": " << output;
        EXPECT_EQ(output.find("hidden"), std::string::npos) << c.label << ": " << output;
    }
}

} // namespace
