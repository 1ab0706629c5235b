// Connection detection: the system's flags, URL probes when the system reports no internet, the
// poll's guards, switching detection off, connectivity events, the COM face and self-polling.

#include "ConnectionTestSupport.h"
#include "oslayer/Com.h"
#include "services/network/ConnectionDetection.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace Velmar::Services::Network;
using namespace ConnectionTest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

// A detector made directly, with its protected faces open to the cases.
class Detector : public ConnectionDetection {
public:
    using ConnectionDetection::AddRef;
    using ConnectionDetection::QueryInterface;
    using ConnectionDetection::Release;
};

class Detection : public ::testing::Test {
protected:
    void SetUp() override { prepareMachine(); }
    void TearDown() override
    {
        clearConnectivityFiles();
        for (auto point : {oslayer::ComFailurePoint::CoInitialize, oslayer::ComFailurePoint::CoCreateInstance,
                           oslayer::ComFailurePoint::GetConnectivity, oslayer::ComFailurePoint::Advise})
            oslayer::SetComFailureForTest(point, oslayer::S_OK);
    }

    static HttpResponse answer(int code)
    {
        HttpResponse response;
        response.status = code;
        if (code == 302)
            response.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        return response;
    }
};

// A route whose 200 answer waits for the returned latch.
std::shared_ptr<VelmarTest::ResponseLatch> heldRoute(HttpTestServer& server, const QByteArray& path)
{
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpResponse held;
    held.latch = latch;
    server.route("GET", path, held);
    return latch;
}

std::string url(const HttpTestServer& server, const char* path)
{
    return server.url(QString::fromLatin1(path)).toString().toStdString();
}

} // namespace

TEST_F(Detection, SystemFlagsGiveConnectedAndInternet)
{
    struct Case {
        const char* flags;
        bool connected;
        bool internet;
    } cases[] = {{"0x440", true, true}, {"0x40", true, true}, {"0x400", true, true}, {"0x20", true, false}, {"0", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        setConnectivity(c.flags);
        Detector detector;
        ConnectionStatus status;
        EXPECT_TRUE(detector.Poll(&status));
        EXPECT_EQ(status.connected, c.connected);
        EXPECT_EQ(status.internetReachable, c.internet);
        // No URL is registered: without internet none answered.
        EXPECT_EQ(status.urlReachable, c.internet);
        // Without a subscription the poll leaves COM as it found it.
        EXPECT_EQ(oslayer::ComInitializeCount(), 0);
    }
}

TEST_F(Detection, WinInetFallbackAndFailingConnectivityQuery)
{
    // Without a manager object both flags come from WinINet's answer.
    oslayer::SetComFailureForTest(oslayer::ComFailurePoint::CoCreateInstance, oslayer::E_OUTOFMEMORY);
    for (const char* flags : {"0x20", "0x40"}) {
        setConnectivity(flags);
        Detector detector;
        ConnectionStatus status;
        detector.Poll(&status);
        const bool internet = std::string(flags) == "0x40";
        EXPECT_EQ(status.connected, internet) << flags;
        EXPECT_EQ(status.internetReachable, internet) << flags;
    }
    oslayer::SetComFailureForTest(oslayer::ComFailurePoint::CoCreateInstance, oslayer::S_OK);
    // Neither can COM be initialised on the thread: the same fall-back.
    oslayer::SetComFailureForTest(oslayer::ComFailurePoint::CoInitialize, oslayer::E_OUTOFMEMORY);
    setConnectivity("0x20");
    {
        Detector detector;
        ConnectionStatus status;
        detector.Poll(&status);
        EXPECT_FALSE(status.connected);
    }
    oslayer::SetComFailureForTest(oslayer::ComFailurePoint::CoInitialize, oslayer::S_OK);

    // A failing query keeps the flags the status had.
    setConnectivity("0");
    oslayer::SetComFailureForTest(oslayer::ComFailurePoint::GetConnectivity, oslayer::E_FAIL);
    Detector detector;
    ConnectionStatus status;
    detector.Poll(&status);
    EXPECT_TRUE(status.connected);
    EXPECT_TRUE(status.internetReachable);
    EXPECT_FALSE(status.changed);
}

TEST_F(Detection, ProbeVerdictsMatchCurl)
{
    HttpTestServer server;
    for (int code : {200, 302, 404, 500})
        server.route("GET", QByteArray("/status/") + QByteArray::number(code), answer(code));
    struct Case {
        std::string url;
        bool reachable;
    } cases[] = {
        {url(server, "/status/200"), true},
        {url(server, "/status/302"), true},
        {url(server, "/status/404"), false},
        {url(server, "/status/500"), false},
        {"http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/", false},
    };
    setConnectivity("0");
    const bool haveCurl = VelmarTest::haveProgram("curl");
    EXPECT_TRUE(haveCurl);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Detector detector;
        RecordingListener listener;
        detector.SetListener(&listener);
        detector.AddURL(c.url.c_str());
        ConnectionStatus status;
        detector.Poll(&status);
        EXPECT_EQ(status.urlReachable, c.reachable);
        // A URL that answers proves the internet whatever the system says.
        EXPECT_EQ(status.internetReachable, c.reachable);
        EXPECT_EQ(status.connected, c.reachable);
        EXPECT_EQ(status.reachableUrls.size(), c.reachable ? 1u : 0u);
        EXPECT_EQ(status.unreachableUrls.size(), c.reachable ? 0u : 1u);
        // Compared with the fresh record, in which everything was reachable.
        EXPECT_EQ(status.changed, !c.reachable);
        EXPECT_EQ(listener.count(), c.reachable ? 0u : 1u);
        if (haveCurl) {
            int exitCode = -1;
            VelmarTest::runShell("curl -fs -o /dev/null --max-time 5 '" + c.url + "'", &exitCode);
            EXPECT_EQ(exitCode == 0, c.reachable);
        }
    }
}

TEST_F(Detection, HeldAnswerTimesOutAfterFiveSeconds)
{
    HttpTestServer server;
    const auto latch = heldRoute(server, "/held");
    setConnectivity("0");
    Detector detector;
    detector.AddURL(url(server, "/held").c_str());
    ConnectionStatus status;
    QElapsedTimer elapsed;
    elapsed.start();
    detector.Poll(&status);
    const qint64 ms = elapsed.elapsed();
    latch->release();
    EXPECT_FALSE(status.urlReachable);
    EXPECT_FALSE(status.internetReachable);
    // The probe's five seconds; the upper bound leaves room for a loaded machine to run this
    // thread late after them, and stays well short of a second time-out.
    EXPECT_GE(ms, 4900);
    EXPECT_LT(ms, 8000);
}

TEST_F(Detection, NoRequestWhileTheSystemReportsInternet)
{
    HttpTestServer server;
    server.route("GET", "/ok", answer(200));
    setConnectivity("0x40");
    Detector detector;
    detector.AddURL(url(server, "/ok").c_str());
    ConnectionStatus status;
    detector.Poll(&status);
    detector.Poll(&status);
    EXPECT_TRUE(status.internetReachable);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(Detection, UrlListsAloneDoNotCountAsChange)
{
    HttpTestServer server;
    server.route("GET", "/a", answer(200));
    server.route("GET", "/b", answer(404));
    setConnectivity("0");
    Detector detector;
    // Empty and repeated registrations change nothing.
    detector.AddURL("");
    detector.AddURL(url(server, "/a").c_str());
    detector.AddURL(url(server, "/b").c_str());
    detector.AddURL(url(server, "/a").c_str());
    ConnectionStatus status;
    detector.Poll(&status);
    EXPECT_EQ(status.reachableUrls, std::list<std::string>({url(server, "/a")}));
    EXPECT_EQ(status.unreachableUrls, std::list<std::string>({url(server, "/b")}));
    EXPECT_EQ(server.requestCount(), 2);

    server.route("GET", "/a", answer(404));
    server.route("GET", "/b", answer(200));
    detector.Poll(&status);
    EXPECT_EQ(status.reachableUrls, std::list<std::string>({url(server, "/b")}));
    EXPECT_TRUE(status.urlReachable);
    EXPECT_FALSE(status.changed);

    detector.RemoveURL(url(server, "/a").c_str());
    detector.RemoveURL(url(server, "/b").c_str());
    detector.Poll(&status);
    EXPECT_FALSE(status.urlReachable);
    EXPECT_TRUE(status.changed);
}

TEST_F(Detection, PollDuringAProbeReturnsAtOnce)
{
    HttpTestServer server;
    const auto latch = heldRoute(server, "/held");
    setConnectivity("0");
    Detector detector;
    detector.AddURL(url(server, "/held").c_str());

    ConnectionStatus inner;
    inner.changed = true;
    bool innerReturned = false;
    int requestsSeenInside = -1;
    QObject context;
    // Runs inside the probe's nested event loop, once the request is out.
    QTimer::singleShot(0, &context, [&] {
        ASSERT_TRUE(server.waitForRequests(1));
        innerReturned = detector.Poll(&inner);
        requestsSeenInside = server.requestCount();
        latch->release();
    });
    ConnectionStatus outer;
    detector.Poll(&outer);
    EXPECT_TRUE(innerReturned);
    EXPECT_FALSE(inner.changed);
    EXPECT_TRUE(inner.internetReachable); // untouched
    EXPECT_EQ(requestsSeenInside, 1);
    EXPECT_TRUE(outer.urlReachable);
}

TEST_F(Detection, SwitchedOffReportsEverythingReachableAndStaysSo)
{
    setConnectivity("0");
    Detector detector;
    RecordingListener listener;
    detector.SetListener(&listener);
    detector.AddURL("http://127.0.0.1:1/never");
    detector.SetEnabled(false);
    EXPECT_FALSE(detector.GetEnabled());
    ASSERT_EQ(listener.count(), 1u);
    const ConnectionStatus reported = listener.reports()[0];
    EXPECT_TRUE(reported.changed && reported.connected && reported.internetReachable && reported.urlReachable);
    EXPECT_EQ(reported.reachableUrls, std::list<std::string>({"http://127.0.0.1:1/never"}));
    EXPECT_TRUE(reported.unreachableUrls.empty());

    ConnectionStatus status;
    detector.Poll(&status);
    detector.Poll(nullptr);
    EXPECT_TRUE(detector.GetLastConnectionStatus().internetReachable);
    EXPECT_TRUE(status.internetReachable);
    EXPECT_EQ(listener.count(), 1u);
}

TEST_F(Detection, EventAfterInitReachesTheListenerOnItsThread)
{
    setConnectivity("0x40");
    Detector detector;
    RecordingListener listener;
    detector.SetListener(&listener);
    detector.Init();
    EXPECT_FALSE(detector.PollingRequired());
    setConnectivity("0x20");
    ASSERT_TRUE(waitUntil([&] { return listener.count() >= 1; }));
    EXPECT_EQ(listener.count(), 1u);
    EXPECT_EQ(listener.threads()[0], QThread::currentThread());
    EXPECT_TRUE(listener.reports()[0].connected);
    EXPECT_FALSE(listener.reports()[0].internetReachable);
    EXPECT_FALSE(detector.GetLastConnectionStatus().internetReachable);
    detector.Shutdown();
    EXPECT_EQ(oslayer::ComInitializeCount(), 0);
}

TEST_F(Detection, FailedSubscriptionKeepsPollingRequired)
{
    oslayer::SetComFailureForTest(oslayer::ComFailurePoint::Advise, oslayer::E_FAIL);
    Detector detector;
    EXPECT_TRUE(detector.Init());
    EXPECT_TRUE(detector.PollingRequired());
    // The sink holds no reference of the failed subscription.
    EXPECT_EQ(detector.AddRef(), 2u);
    EXPECT_EQ(detector.Release(), 1u);
}

TEST_F(Detection, QueryInterfaceAndReferenceCounting)
{
    Detector detector;
    auto* events = static_cast<oslayer::INetworkListManagerEvents*>(&detector);
    struct Case {
        const oslayer::IID* iid;
        oslayer::HRESULT result;
    } cases[] = {
        {&oslayer::IID_IUnknown, oslayer::S_OK},
        {&oslayer::IID_INetworkListManagerEvents, oslayer::S_OK},
        {&oslayer::IID_INetworkListManager, oslayer::E_NOINTERFACE},
        {&oslayer::IID_IConnectionPoint, oslayer::E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(detector.QueryInterface(*c.iid, &object), c.result);
        EXPECT_EQ(object, c.result == oslayer::S_OK ? static_cast<void*>(events) : nullptr);
        if (c.result == oslayer::S_OK) {
            EXPECT_EQ(detector.Release(), 1u);
        }
    }
    EXPECT_EQ(detector.QueryInterface(oslayer::IID_IUnknown, nullptr), oslayer::E_INVALIDARG);
    // The last COM reference does not end a detector that shared pointers own.
    EXPECT_EQ(detector.Release(), 0u);
    EXPECT_TRUE(detector.GetEnabled());
    EXPECT_EQ(detector.AddRef(), 1u);
}

TEST_F(Detection, ClassInstanceLifetime)
{
    EXPECT_FALSE(ConnectionDetection::instance());
    ConnectionDetection::init();
    const QSharedPointer<ConnectionDetection> first = ConnectionDetection::instance();
    ConnectionDetection::init();
    EXPECT_EQ(ConnectionDetection::instance(), first);
    ConnectionDetection::release();
    EXPECT_FALSE(ConnectionDetection::instance());
    // Our own reference keeps it alive.
    EXPECT_TRUE(first->GetEnabled());
}

TEST_F(Detection, AutoPollRunsOnItsThreadAndShutdownStopsIt)
{
    setConnectivity("0");
    Detector detector;
    RecordingListener listener;
    detector.SetListener(&listener);
    ASSERT_TRUE(detector.StartAutoPoll(1));
    ASSERT_TRUE(listener.waitForCount(1, 5000));
    EXPECT_NE(listener.threads()[0], QThread::currentThread());
    EXPECT_FALSE(listener.reports()[0].internetReachable);
    // The thread ends at its next look, after at most one of its one-second sleeps: well within
    // three seconds, a bound that leaves room for a loaded machine to wake it late.
    QElapsedTimer elapsed;
    elapsed.start();
    detector.Shutdown();
    EXPECT_LT(elapsed.elapsed(), 3000);
}
