// The global connection state monitor: its transitions with their Event lines, signals and
// connection-lost telemetry, the answers without a monitor, polling, threads and release.

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "../../platform/TelemetryRecorder.h"
#include "oslayer/Connectivity.h"
#include "oslayer/MachineRoot.h"
#include "services/log/LogMsgType.h"
#include "services/network/ConnectionDetection.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/FreshProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using namespace Velmar::Services;
using namespace Velmar::Services::Network;
using namespace ConnectionTest;
using Connection::ConnectionStateField;
using Monitor = GlobalConnectionStateMonitor;

namespace {

class GlobalState : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareMachine();
        setConnectivity("0x40");
    }
    void TearDown() override
    {
        Monitor::release();
        clearConnectivityFiles();
    }
};

int connectionLostEvents(TelemetryRecorder& telemetry)
{
    int count = 0;
    for (const auto& event : telemetry.take())
        count += event.codes == "APPC/CONN/LOST";
    return count;
}

const QString kOnlineState = QStringLiteral(
    "RequiredUpdatePending=false,InternetReachable=true,SimulateInternetReachable=true,ComputerAwake=true");

} // namespace

TEST_F(GlobalState, TransitionsLogSignalAndReportLoss)
{
    struct Step {
        const char* what;
        std::function<void()> action;
        const char* line; // the one Event line, or null for none
        int signalCount;
        int lost;
    };
    const auto poll = [](const char* flags) {
        return [flags] {
            setConnectivity(flags);
            Monitor::pollInternetReachability();
        };
    };
    const std::vector<std::vector<Step>> sequences = {
        {{"internet lost", poll("0"),
          "GLOB_OPR_IS_INTERNET_REACHABLE set to false, now offline, new state: RequiredUpdatePending=false,"
          "InternetReachable=false,SimulateInternetReachable=true,ComputerAwake=true",
          1, 1},
         {"lost again", poll("0"), nullptr, 0, 0},
         {"internet back", poll("0x440"),
          "GLOB_OPR_IS_INTERNET_REACHABLE set to true, now online, new state: RequiredUpdatePending=false,"
          "InternetReachable=true,SimulateInternetReachable=true,ComputerAwake=true",
          1, 0}},
        {{"already awake", [] { Monitor::setComputerAwake(true); }, nullptr, 0, 0},
         {"asleep", [] { Monitor::setComputerAwake(false); },
          "GLOB_OPR_IS_COMPUTER_AWAKE set to false, now offline, new state: RequiredUpdatePending=false,"
          "InternetReachable=true,SimulateInternetReachable=true,ComputerAwake=false",
          1, 1},
         {"update while asleep", [] { Monitor::setUpdatePending(true); },
          "GLOB_ADM_IS_REQUIRED_UPDATE_PENDING set to true, now offline, new state: RequiredUpdatePending=true,"
          "InternetReachable=true,SimulateInternetReachable=true,ComputerAwake=false",
          1, 0},
         {"update done", [] { Monitor::setUpdatePending(false); },
          "GLOB_ADM_IS_REQUIRED_UPDATE_PENDING set to false, now offline, new state: RequiredUpdatePending=false,"
          "InternetReachable=true,SimulateInternetReachable=true,ComputerAwake=false",
          1, 0},
         // Waking asks for reachability to be confirmed again, within the same change.
         {"awake", [] { Monitor::setComputerAwake(true); },
          "GLOB_OPR_IS_COMPUTER_AWAKE set to true, now offline, new state: RequiredUpdatePending=false,"
          "InternetReachable=false,SimulateInternetReachable=true,ComputerAwake=true",
          1, 0},
         {"confirmed", poll("0x40"),
          "GLOB_OPR_IS_INTERNET_REACHABLE set to true, now online, new state: RequiredUpdatePending=false,"
          "InternetReachable=true,SimulateInternetReachable=true,ComputerAwake=true",
          1, 0}},
        {{"simulated unreachable", [] { Monitor::setSimulateIsInternetReachable(false); },
          "GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE set to false, now offline, new state: RequiredUpdatePending=false,"
          "InternetReachable=true,SimulateInternetReachable=false,ComputerAwake=true",
          1, 1}},
    };
    for (const auto& sequence : sequences) {
        Monitor::init();
        ASSERT_TRUE(Monitor::isOnline());
        for (const Step& step : sequence) {
            SCOPED_TRACE(step.what);
            RestTest::LogRecorder log;
            TelemetryRecorder telemetry;
            QSignalSpy changes(Monitor::instance(), &Monitor::connectionStateChanged);
            step.action();
            const QStringList lines = log.messages(LogEvent);
            if (step.line)
                EXPECT_EQ(lines, QStringList(QString::fromLatin1(step.line)));
            else
                EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
            EXPECT_EQ(changes.count(), step.signalCount);
            EXPECT_EQ(connectionLostEvents(telemetry), step.lost);
        }
        Monitor::release();
        setConnectivity("0x40");
    }
}

TEST_F(GlobalState, WakingSignalsOnlyTheAwakeField)
{
    Monitor::init();
    Monitor::setComputerAwake(false);
    QSignalSpy changes(Monitor::instance(), &Monitor::connectionStateChanged);
    Monitor::setComputerAwake(true);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].value<ConnectionStateField>(), Connection::GLOB_OPR_IS_COMPUTER_AWAKE);
    EXPECT_EQ(Monitor::connectionField(Connection::GLOB_OPR_IS_INTERNET_REACHABLE), Connection::ConnectionStatusOff);
}

TEST_F(GlobalState, PendingUpdateCountsUnlessIgnored)
{
    Monitor::init();
    Monitor::setUpdatePending(true);
    EXPECT_TRUE(Monitor::isOnline(true));
    EXPECT_FALSE(Monitor::isOnline(false));
    Monitor::setUpdatePending(false);
    EXPECT_TRUE(Monitor::isOnline(false));
}

TEST_F(GlobalState, WithoutMonitorEverythingIsOfflineAndQuiet)
{
    RestTest::LogRecorder log;
    EXPECT_EQ(Monitor::instance(), nullptr);
    EXPECT_FALSE(Monitor::isOnline(true));
    for (int field = 0; field <= 7; ++field)
        EXPECT_EQ(Monitor::connectionField(static_cast<ConnectionStateField>(field)), Connection::ConnectionStatusOff);
    Monitor::setComputerAwake(false);
    Monitor::setUpdatePending(true);
    Monitor::setSimulateIsInternetReachable(false);
    Monitor::pollInternetReachability();
    Monitor::postSettingsInit();
    EXPECT_TRUE(log.messages(LogEvent).isEmpty());

    // With a monitor a field outside the global four reads 0.
    Monitor::init();
    EXPECT_EQ(Monitor::connectionField(static_cast<ConnectionStateField>(7)), Connection::ConnectionStatusOff);
    EXPECT_EQ(Monitor::connectionField(Connection::USER_ADM_IS_MANUAL_OFFLINE), Connection::ConnectionStatusOff);
    EXPECT_EQ(Monitor::connectionField(Connection::GLOB_OPR_IS_COMPUTER_AWAKE), Connection::ConnectionStatusOn);
}

TEST_F(GlobalState, SecondInitNeitherPollsNorStartsAnotherTimer)
{
    VelmarTest::HttpTestServer server;
    VelmarTest::HttpResponse ok;
    server.route("GET", "/heartbeat", ok);
    setConnectivity("0");
    ConnectionDetection::init();
    ConnectionDetection::instance()->AddURL(server.url(QStringLiteral("/heartbeat")).toString().toUtf8().constData());
    Monitor::init();
    EXPECT_EQ(server.requestCount(), 1);
    Monitor::init();
    EXPECT_EQ(server.requestCount(), 1);
    // One timer: the ticks' probes come 5000 ms apart (two timers would send them together).
    ASSERT_TRUE(server.waitForRequests(2, 7000));
    QElapsedTimer betweenTicks;
    betweenTicks.start();
    ASSERT_TRUE(server.waitForRequests(3, 7000));
    EXPECT_GT(betweenTicks.elapsed(), 4000);
}

TEST_F(GlobalState, HeartbeatSettingRegistersItsUrl)
{
    VelmarTest::HttpTestServer server;
    server.route("GET", "/beat", VelmarTest::HttpResponse());
    writeSetting(SETTING_HeartbeatURL, Variant(server.url(QStringLiteral("/beat")).toString()));
    setConnectivity("0");
    Monitor::init();
    EXPECT_FALSE(Monitor::isOnline());
    Monitor::postSettingsInit();
    Monitor::pollInternetReachability();
    EXPECT_TRUE(Monitor::isOnline());
    EXPECT_EQ(server.hits("GET", "/beat"), 1);
    writeSetting(SETTING_HeartbeatURL, Variant(QString()));
}

// The signal's argument is copied on the emitting thread and read on the receiver's, ordered by
// Qt's posted-event queue in a way ThreadSanitizer cannot see: the emit happens under this lock,
// which the receiver takes again before a queued call is unpacked.
std::mutex gQueuedHandOver;

struct HandOverReceiver : QObject {
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall) {
            gQueuedHandOver.lock();
            gQueuedHandOver.unlock();
        }
        return QObject::event(event);
    }
};

TEST_F(GlobalState, ReceiverOnAnotherThreadGetsTheSignalQueued)
{
    Monitor::init();
    QThread worker;
    worker.start();
    HandOverReceiver receiver;
    receiver.moveToThread(&worker);
    std::atomic<QThread*> ranOn {nullptr};
    QObject::connect(Monitor::instance(), &Monitor::connectionStateChanged, &receiver,
                     [&ranOn](ConnectionStateField) { ranOn = QThread::currentThread(); });
    {
        std::lock_guard<std::mutex> post(gQueuedHandOver);
        Monitor::setSimulateIsInternetReachable(false);
    }
    EXPECT_TRUE(waitUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), &worker);
    worker.quit();
    worker.wait();
}

TEST_F(GlobalState, ReleaseDuringAProbeLeavesNothingBehind)
{
    VelmarTest::HttpTestServer server;
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    VelmarTest::HttpResponse held;
    held.latch = latch;
    server.route("GET", "/held", held);
    setConnectivity("0");
    ConnectionDetection::init();
    ConnectionDetection::instance()->AddURL(server.url(QStringLiteral("/held")).toString().toUtf8().constData());
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        ASSERT_TRUE(server.waitForRequests(1));
        Monitor::release();
        latch->release();
    });
    Monitor::init();
    EXPECT_EQ(Monitor::instance(), nullptr);
    EXPECT_FALSE(ConnectionDetection::instance());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A later monitor starts afresh.
    setConnectivity("0x40");
    Monitor::init();
    EXPECT_TRUE(Monitor::isOnline());
}

TEST_F(GlobalState, SettersOnTwoThreadsWhileOnlineIsRead)
{
    Monitor::init();
    std::atomic<bool> stop {false};
    std::thread reader([&] {
        while (!stop.load())
            Monitor::isOnline(false);
    });
    std::thread sleeper([] {
        for (int i = 0; i < 200; ++i)
            Monitor::setComputerAwake(i % 2 == 1);
    });
    std::thread updater([] {
        for (int i = 0; i < 200; ++i)
            Monitor::setUpdatePending(i % 2 == 0);
    });
    sleeper.join();
    updater.join();
    stop = true;
    reader.join();
    EXPECT_EQ(Monitor::connectionField(Connection::GLOB_OPR_IS_COMPUTER_AWAKE), Connection::ConnectionStatusOn);
    EXPECT_EQ(Monitor::connectionField(Connection::GLOB_ADM_IS_REQUIRED_UPDATE_PENDING), Connection::ConnectionStatusOff);
}

// The setup's start-up order on a machine that starts offline: the first poll reports at once,
// and the state comes online within one polling tick after the offline file goes.
TEST(StartUp, OfflineMachineComesOnlineWhenTheOfflineFileGoes)
{
    if (!VelmarTest::inFreshProcess()) {
        VelmarTest::ScopedMachineRoot root;
        std::ofstream(root.at("network-offline")).flush();
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "VELMAR_MACHINE_ROOT=" + root.path()), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }
    RestTest::LogRecorder log;
    PlatformService::init();
    Monitor::init();
    Session::SessionService::init();
    EXPECT_EQ(log.messages(LogEvent),
              QStringList(QStringLiteral("GLOB_OPR_IS_INTERNET_REACHABLE set to false, now offline, new state: "
                                         "RequiredUpdatePending=false,InternetReachable=false,"
                                         "SimulateInternetReachable=true,ComputerAwake=true")));
    EXPECT_FALSE(Monitor::isOnline());

    QSignalSpy changes(Monitor::instance(), &Monitor::connectionStateChanged);
    std::remove(oslayer::MachineRootPath("network-offline").c_str());
    // A machine without a default route of its own is told it has one.
    if ((oslayer::CurrentConnectivity() & 0x440) == 0)
        setConnectivity("0x40");
    // The poll of the next 5 s tick finds it: within one tick of the removal, not two, with half
    // a tick of room for a loaded machine that runs the tick or its poll late.
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(changes.wait(15000));
    EXPECT_LT(elapsed.elapsed(), 7500);
    EXPECT_TRUE(Monitor::isOnline());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("GLOB_OPR_IS_INTERNET_REACHABLE set to true, now online")), 1);
    Session::SessionService::release();
    Monitor::release();
}
