// The quick escalation: one client, one administrator check, one judgement.

#include "ClientTestSupport.h"
#include "ServiceDoubleSupport.h"

#include "services/escalation/EscalationProtocol.h"
#include "services/escalation/EscalationWorker.h"
#include "services/escalation/ServiceStartStop.h"
#include "tests/services/crypto/LogRecorder.h"
#include "tests/services/platform/TelemetryRecorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>

#include <unistd.h>

#include <functional>
#include <mutex>
#include <vector>

using namespace Velmar::Escalation;
using namespace EscalationTest;

namespace {

TEST(QuickEscalation, WithTheGlobalSwitchOffTheServiceIsStillPinged)
{
    ServiceMachine machine(false);
    GlobalEnable off(false);
    {
        LogRecorder log;
        int error = -1;
        QSharedPointer<IEscalationClient> client;
        EXPECT_FALSE(IEscalationClient::quickEscalate("test reason", error, client));
        EXPECT_EQ(error, kCommandErrorNotElevatedUser);
        EXPECT_TRUE(logged(log.take(), Velmar::Services::LogError,
                           "Escalation failure: kCommandErrorNotElevatedUser System Error: 0 Command: "
                           "checkIsRunningElevatedAndUACOK UAC Reason: test reason"));
    }
    machine.registerDouble(QStringLiteral("Velmar Client Service"));
    ASSERT_TRUE(StartVelmarService(QStringLiteral("Velmar Client Service"),
                                   serviceStartArguments(QString(), static_cast<quint64>(::getpid())).trimmed(),
                                   15000, nullptr));
    EXPECT_TRUE(IEscalationClient::quickEscalate("test reason"));
}

TEST(QuickEscalation, ASuccessIsNeitherLoggedNorRecorded)
{
    LogRecorder log;
    TelemetryRecorder telemetry;
    EXPECT_TRUE(IEscalationClient::evaluateEscalationResult("r", "createDirectory", 0, 5));
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(telemetry.take().empty());
    EXPECT_FALSE(IEscalationClient::evaluateEscalationResult("r", "createDirectory", 11, 5));
    EXPECT_EQ(telemetry.take().size(), 1u);
}

TEST(QuickEscalation, TheAsyncWorkerReportsOnceAndGoes)
{
    ServiceMachine machine(false);
    GlobalEnable off(false);
    EscalationWorker* worker = IEscalationClient::quickEscalateASync("async reason");
    // The worker reports and goes on its own thread: what it sends is taken there under a lock that
    // this thread reads through. A QSignalSpy would record there unguarded while this one reads, and
    // Qt's queued hand-over is invisible to ThreadSanitizer.
    std::mutex lock;
    std::vector<bool> results;
    bool workerGone = false;
    QObject::connect(worker, &EscalationWorker::finished, [&](bool result) {
        const std::lock_guard<std::mutex> guard(lock);
        results.push_back(result);
    });
    QObject::connect(worker, &QObject::destroyed, [&] {
        const std::lock_guard<std::mutex> guard(lock);
        workerGone = true;
    });
    QThread* thread = worker->workerThread();
    // The thread's deleteLater runs here: a nested event loop (a QSignalSpy's wait) would keep a
    // deletion posted from this level's events until it returned, so the events are run at this
    // level only.
    bool threadGone = false;
    QObject::connect(thread, &QObject::destroyed, [&] {
        const std::lock_guard<std::mutex> guard(lock);
        threadGone = true;
    });
    thread->start();
    // The thread's own end is queued here, so this thread's events run while it waits.
    const auto heard = [&lock](const std::function<bool()>& condition, int ms) {
        QDeadlineTimer limit(ms);
        for (;;) {
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (condition())
                    return true;
            }
            if (limit.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    };
    ASSERT_TRUE(heard([&] { return !results.empty(); }, 60000));
    EXPECT_TRUE(heard([&] { return workerGone; }, 10000));
    EXPECT_TRUE(heard([&] { return results == std::vector<bool>{false}; }, 0));
    EXPECT_TRUE(heard([&] { return threadGone; }, 10000));

    EscalationWorker* idle = IEscalationClient::quickEscalateASync("never started");
    QSignalSpy idleFinished(idle, &EscalationWorker::finished);
    QCoreApplication::processEvents();
    EXPECT_EQ(idleFinished.count(), 0);
    QThread* idleThread = idle->workerThread();
    delete idle;
    delete idleThread;
}

} // namespace
