// The REST client and response bases: URLs for service paths, the verbs against the connection
// state, and the outcome of a finished reply (codes, signals, log lines, telemetry).

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "../../platform/TelemetryRecorder.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/log/LogMsgType.h"
#include "services/log/Logger.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/rest/RequestClientBase.h"
#include "services/rest/RestAuthenticationFailureNotifier.h"
#include "services/rest/VelmarAuthServiceResponse.h"
#include "services/rest/VelmarClientFactory.h"
#include "services/session/SessionService.h"
#include "helpers/HttpTestServer.h"
#include "helpers/OnlineLoginSession.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;
using VelmarTest::OnlineLoginSession;

namespace {

class TestClient : public RequestClientBase {
public:
    explicit TestClient(const QUrl& base, NetworkAccessManager* manager = nullptr) : RequestClientBase(manager)
    {
        setBaseUrl(base);
    }
    using RequestClientBase::buildRequest;
    using RequestClientBase::networkAccessManager;
};

// Made by the factory: a client with a URL constructor.
class FactoryClient : public VelmarServiceClient {
public:
    FactoryClient(const QUrl&, NetworkAccessManager* manager) : VelmarServiceClient(manager) {}
};

class Rest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareMachine();
        setConnectivity("0x40");
        Monitor::init();
        Session::SessionService::init();
    }
    void TearDown() override
    {
        Connection::ConnectionStatesService::release();
        Session::SessionService::release();
        Monitor::release();
        clearConnectivityFiles();
    }
};

// The outcome of one response, as its signals told it.
struct Outcome {
    int success = 0;
    QList<int> restErrors;
    QList<int> statuses;
    int finished = 0;
};

// Records a response's signals from its construction on; wait() returns the outcome once it has
// finished.
class OutcomeRecorder {
public:
    explicit OutcomeRecorder(VelmarServiceResponse* response) : mFinished(response, &HttpServiceResponse::finished)
    {
        QObject::connect(response, &VelmarServiceResponse::success, &mContext, [this] { ++mOutcome.success; });
        QObject::connect(response, QOverload<restError>::of(&VelmarServiceResponse::error), &mContext,
                         [this](restError code) { mOutcome.restErrors << code; });
        QObject::connect(response, QOverload<HttpStatusCode>::of(&VelmarServiceResponse::error), &mContext,
                         [this](HttpStatusCode status) { mOutcome.statuses << status; });
    }
    Outcome wait()
    {
        if (mFinished.isEmpty()) {
            EXPECT_TRUE(mFinished.wait(10000));
        }
        mOutcome.finished = mFinished.count();
        return mOutcome;
    }

private:
    QObject mContext;
    Outcome mOutcome;
    QSignalSpy mFinished;
};

Outcome waitForOutcome(VelmarServiceResponse* response)
{
    OutcomeRecorder recorder(response);
    return recorder.wait();
}

// A response whose body never parses.
class UnparsableResponse : public VelmarServiceResponse {
public:
    using VelmarServiceResponse::VelmarServiceResponse;

protected:
    bool parseSuccessBody(QIODevice*) override { return false; }
};

} // namespace

TEST(RestUrls, ServicePathsJoinTheBase)
{
    struct Case {
        const char *base, *path, *expected;
    } cases[] = {
        {"https://h.test/api", "/users/5", "https://h.test/api/users/5"},
        {"https://h.test/api/", "users/5", "https://h.test/api/users/5"},
        {"https://h.test/api/", "//x", "https://h.test/api//x"},
        {"https://h.test/api", "", "https://h.test/api/"},
        {"https://h.test/api/", "", "https://h.test/api/"},
    };
    for (const Case& c : cases) {
        const TestClient client{QUrl(QString::fromLatin1(c.base))};
        EXPECT_EQ(client.urlForServicePath(QString::fromLatin1(c.path)).toString(), QString::fromLatin1(c.expected))
            << c.base << " + " << c.path;
        EXPECT_EQ(client.urlStringForServicePath(QString::fromLatin1(c.path)), QString::fromLatin1(c.expected));
    }
    // The base's query stays on the URL, and lands before the path in the text form.
    const TestClient withQuery{QUrl(QStringLiteral("https://h.test/api?k=v"))};
    EXPECT_EQ(withQuery.urlForServicePath(QStringLiteral("x")).toString(), QStringLiteral("https://h.test/api/x?k=v"));
    EXPECT_EQ(withQuery.urlStringForServicePath(QStringLiteral("x")), QStringLiteral("https://h.test/api?k=v/x"));
    EXPECT_EQ(boolStr(true), "true");
    EXPECT_EQ(boolStr(false), "false");
}

TEST_F(Rest, VerbsAgainstTheConnectionState)
{
    HttpTestServer server;
    server.routePrefix("", "/", [](const VelmarTest::HttpRequest&) { return answer(200); });
    const TestClient client{server.url(QStringLiteral("/svc"))};
    const Session::SessionRef session = OnlineLoginSession::create();
    using Verb = std::function<QNetworkReply*()>;
    const QNetworkRequest request(server.url(QStringLiteral("/svc/r")));
    struct VerbCase {
        const char* name;
        Verb verb;
        QNetworkAccessManager::Operation operation;
    } verbs[] = {
        {"get", [&] { return client.getNonAuth(request); }, QNetworkAccessManager::GetOperation},
        {"head", [&] { return client.headNonAuth(request); }, QNetworkAccessManager::HeadOperation},
        {"delete", [&] { return client.deleteNonAuth(request); }, QNetworkAccessManager::DeleteOperation},
        {"post", [&] { return client.postNonAuth(request, QByteArray("b")); }, QNetworkAccessManager::PostOperation},
        {"put", [&] { return client.putNonAuth(request, QByteArray("b")); }, QNetworkAccessManager::PutOperation},
        {"custom", [&] { return client.sendCustomRequestNonAuth(request, "PATCH", nullptr); },
         QNetworkAccessManager::CustomOperation},
        {"getAuth", [&] { return client.getAuth(session, request).first; }, QNetworkAccessManager::GetOperation},
        {"postAuth", [&] { return client.postAuth(session, request, QByteArray("b")).first; },
         QNetworkAccessManager::PostOperation},
        {"deleteAuth", [&] { return client.deleteResourceAuth(session, request).first; },
         QNetworkAccessManager::DeleteOperation},
    };
    struct State {
        const char* name;
        const char* connectivity;
        bool updatePending;
        bool sends;
    } states[] = {{"online", "0x40", false, true}, {"update pending", "0x40", true, false}, {"offline", "0", false, false}};
    for (const State& state : states) {
        setConnectivity(state.connectivity);
        Monitor::pollInternetReachability();
        Monitor::setUpdatePending(state.updatePending);
        for (const VerbCase& v : verbs) {
            SCOPED_TRACE(std::string(state.name) + " " + v.name);
            const int before = server.requestCount();
            std::unique_ptr<QNetworkReply> reply(v.verb());
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->operation(), v.operation);
            if (state.sends) {
                EXPECT_TRUE(server.waitForRequests(before + 1));
            } else {
                EXPECT_TRUE(reply->isFinished());
                EXPECT_EQ(reply->error(), QNetworkReply::UnknownNetworkError);
                EXPECT_EQ(server.requestCount(), before);
            }
        }
        Monitor::setUpdatePending(false);
    }
}

TEST_F(Rest, VerbsThatSendAnyway)
{
    HttpTestServer server;
    server.routePrefix("", "/", [](const VelmarTest::HttpRequest&) { return answer(200); });
    const TestClient client{server.url(QStringLiteral("/svc"))};
    const QNetworkRequest request(server.url(QStringLiteral("/svc/r")));

    Monitor::setUpdatePending(true);
    std::unique_ptr<QNetworkReply> ignoringUpdate(client.getNonAuth(request, true));
    EXPECT_TRUE(server.waitForRequests(1));

    setConnectivity("0");
    Monitor::pollInternetReachability();
    std::unique_ptr<QNetworkReply> post(client.postNonAuthOffline(request, QByteArray("b")));
    EXPECT_TRUE(server.waitForRequests(2));
    const AuthReply get = client.getAuthOffline(OnlineLoginSession::create(), request);
    std::unique_ptr<QNetworkReply> getReply(get.first);
    EXPECT_TRUE(server.waitForRequests(3));

    const AuthReply none = client.getAuth(Session::SessionRef(), request);
    std::unique_ptr<QNetworkReply> noneReply(none.first);
    EXPECT_TRUE(none.second.isNull());
    EXPECT_EQ(none.first->operation(), QNetworkAccessManager::GetOperation);
    EXPECT_TRUE(none.first->isFinished());
}

TEST_F(Rest, ManagersAndTheFactory)
{
    const TestClient client{QUrl(QStringLiteral("http://127.0.0.1/"))};
    NetworkAccessManager* here = client.networkAccessManager();
    EXPECT_EQ(here, NetworkAccessManager::threadDefaultInstance());
    NetworkAccessManager* there = nullptr;
    NetworkAccessManager* thereDefault = nullptr;
    RestTest::runOnNewThread([&] {
        there = client.networkAccessManager();
        thereDefault = NetworkAccessManager::threadDefaultInstance();
    });
    EXPECT_EQ(there, thereDefault);
    EXPECT_NE(there, here);
    EXPECT_EQ(VelmarClientFactory<FactoryClient>::instance(), VelmarClientFactory<FactoryClient>::instance());
}

TEST_F(Rest, ResponseOutcomes)
{
    HttpTestServer server;
    server.route("GET", "/ok", answer(200, "fine"));
    server.route("GET", "/xml10044",
                 answer(400, "<error code=\"10044\"><failure cause=\"C\"/></error>"));
    for (const char* code : {"0", "-3", "x"})
        server.route("GET", QByteArray("/xmlcode/") + code,
                     answer(400, QByteArray("<error code=\"") + code + "\"><failure cause=\"C\"/></error>"));
    server.route("GET", "/grant", answer(400, R"({"error":"invalid_grant","error_description":"expired"})"));
    server.route("GET", "/unknown", answer(400, R"({"error":"other"})"));
    server.route("GET", "/privacy", answer(404, R"({"x":1,"detail":{"code":"NO_SUCH_USER_PRIVACY_SETTINGS"}})"));
    RestAuthenticationFailureNotifier::init();
    QSignalSpy announced(RestAuthenticationFailureNotifier::instance(), &RestAuthenticationFailureNotifier::authenticationError);

    struct Case {
        const char* what;
        QUrl url;
        int code;
        QList<int> statuses;
        const char* errorText; // null: not checked
        int announced;
    } cases[] = {
        {"200", server.url(QStringLiteral("/ok")), 0, {}, nullptr, 0},
        {"xml 10044", server.url(QStringLiteral("/xml10044")), 10044, {400}, "Cause: C", 1},
        {"xml code 0", server.url(QStringLiteral("/xmlcode/0")), -1, {400}, "Cause: C", 0},
        {"xml code -3", server.url(QStringLiteral("/xmlcode/-3")), -1, {400}, nullptr, 0},
        {"xml code x", server.url(QStringLiteral("/xmlcode/x")), -1, {400}, nullptr, 0},
        {"invalid_grant", server.url(QStringLiteral("/grant")), 1302, {400}, nullptr, 0},
        {"unknown json", server.url(QStringLiteral("/unknown")), -1, {400}, nullptr, 0},
        {"privacy", server.url(QStringLiteral("/privacy")), 901, {404}, nullptr, 0},
        {"closed port", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(HttpTestServer::closedPort())), -3, {0}, nullptr, 0},
    };
    const TestClient client{server.url(QStringLiteral("/"))};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelemetryRecorder telemetry;
        announced.clear();
        auto* response = new VelmarServiceResponse(client.getNonAuth(QNetworkRequest(c.url)));
        const Outcome outcome = waitForOutcome(response);
        EXPECT_EQ(outcome.finished, 1);
        EXPECT_EQ(response->error(), c.code);
        if (c.code == 0) {
            EXPECT_EQ(outcome.success, 1);
            EXPECT_TRUE(outcome.restErrors.isEmpty());
        } else {
            EXPECT_EQ(outcome.restErrors, QList<int>({c.code}));
            EXPECT_EQ(outcome.statuses, c.statuses);
            int restEvents = 0;
            for (const auto& event : telemetry.take())
                restEvents += event.codes == "ERRO/CRIT/REST";
            EXPECT_EQ(restEvents, 1);
        }
        if (c.errorText) {
            EXPECT_EQ(response->errorString(), QString::fromLatin1(c.errorText));
        }
        EXPECT_EQ(announced.count(), c.announced);
        delete response;
    }
    auto* grant = new VelmarServiceResponse(client.getNonAuth(QNetworkRequest(server.url(QStringLiteral("/grant")))));
    waitForOutcome(grant);
    EXPECT_EQ(grant->corv2Error().description, QStringLiteral("expired"));
    delete grant;
    auto* unknown = new VelmarServiceResponse(client.getNonAuth(QNetworkRequest(server.url(QStringLiteral("/unknown")))));
    waitForOutcome(unknown);
    EXPECT_EQ(unknown->corv2Error().description, QStringLiteral(R"({"error":"other"})"));
    delete unknown;
    RestAuthenticationFailureNotifier::release();
}

TEST_F(Rest, UnannouncedAuthenticationFailureAndUnparsableBody)
{
    HttpTestServer server;
    server.route("GET", "/xml10044", answer(400, "<error code=\"10044\"/>"));
    server.route("GET", "/ok", answer(200, "fine"));
    RestAuthenticationFailureNotifier::init();
    QSignalSpy announced(RestAuthenticationFailureNotifier::instance(), &RestAuthenticationFailureNotifier::authenticationError);
    struct Quiet : VelmarServiceResponse {
        explicit Quiet(QNetworkReply* reply) : VelmarServiceResponse(reply) { notifyAuthenticationFailure = false; }
    };
    const TestClient client{server.url(QStringLiteral("/"))};
    std::unique_ptr<Quiet> quiet(new Quiet(client.getNonAuth(QNetworkRequest(server.url(QStringLiteral("/xml10044"))))));
    EXPECT_EQ(waitForOutcome(quiet.get()).restErrors, QList<int>({10044}));
    EXPECT_EQ(announced.count(), 0);
    RestAuthenticationFailureNotifier::release();

    std::unique_ptr<UnparsableResponse> unparsable(
        new UnparsableResponse(client.getNonAuth(QNetworkRequest(server.url(QStringLiteral("/ok"))))));
    const Outcome outcome = waitForOutcome(unparsable.get());
    EXPECT_EQ(outcome.restErrors, QList<int>({-1}));
    EXPECT_TRUE(outcome.statuses.isEmpty());
    EXPECT_EQ(outcome.success, 0);
}

TEST_F(Rest, OfflineAndGoingOffline)
{
    HttpTestServer server;
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpResponse held = answer(200);
    held.latch = latch;
    server.route("GET", "/held", held);
    const TestClient client{server.url(QStringLiteral("/"))};

    Connection::ConnectionStatesService::init();
    auto* running = new VelmarServiceResponse(client.getNonAuth(QNetworkRequest(server.url(QStringLiteral("/held")))));
    OutcomeRecorder recorder(running);
    ASSERT_TRUE(server.waitForRequests(1));
    Monitor::setSimulateIsInternetReachable(false);
    const Outcome cancelled = recorder.wait();
    EXPECT_EQ(cancelled.restErrors, QList<int>({-7}));
    delete running;
    latch->release();

    RestTest::LogRecorder log;
    auto* offline = new VelmarServiceResponse(client.getNonAuth(QNetworkRequest(server.url(QStringLiteral("/x?q=1")))));
    EXPECT_EQ(waitForOutcome(offline).restErrors, QList<int>({-1}));
    const QString url = server.url(QStringLiteral("/x")).toString();
    EXPECT_TRUE(log.messages(LogEvent).contains(QStringLiteral("global state: offline: ") + url))
        << log.messages(LogEvent).join('\n').toStdString();
    delete offline;
}

TEST_F(Rest, EndedSessionReportsOnlyMinusTen)
{
    HttpTestServer server;
    server.route("GET", "/r", answer(500));
    const TestClient client{server.url(QStringLiteral("/"))};
    Session::SessionRef session = OnlineLoginSession::create();
    Session::SessionService::beginSessionAsync([session] { return session; }, Session::AbstractSessionConfiguration());
    ASSERT_TRUE(Session::SessionService::isValidSession(session));
    auto* response = new VelmarAuthServiceResponse(client.getAuth(session, QNetworkRequest(server.url(QStringLiteral("/r")))));
    Session::SessionService::endSessionAsync(session);
    RestTest::LogRecorder log;
    TelemetryRecorder telemetry;
    const Outcome outcome = waitForOutcome(response);
    EXPECT_EQ(outcome.restErrors, QList<int>({-10}));
    EXPECT_TRUE(outcome.statuses.isEmpty());
    EXPECT_TRUE(log.messages(LogError).isEmpty());
    EXPECT_TRUE(telemetry.take().empty());
    delete response;

    // A bare reply is never checked.
    auto* bare = new VelmarAuthServiceResponse(client.getAuthOffline(session, QNetworkRequest(server.url(QStringLiteral("/r")))).first);
    EXPECT_EQ(waitForOutcome(bare).restErrors, QList<int>({-1}));
    delete bare;
}

TEST_F(Rest, FailedUrlIsReportedWithoutQueryAndMaskedAfterwards)
{
    HttpTestServer server;
    server.route("GET", "/portal/tokeninfo", answer(403));
    const TestClient client{server.url(QStringLiteral("/"))};
    TelemetryRecorder telemetry;
    auto* response = new VelmarServiceResponse(
        client.getNonAuth(QNetworkRequest(server.url(QStringLiteral("/portal/tokeninfo?access_token=SECRET")))));
    waitForOutcome(response);
    EXPECT_FALSE(response->errorString().contains(QStringLiteral("SECRET"))) << response->errorString().toStdString();
    const auto events = telemetry.take();
    int restEvents = 0;
    for (const auto& event : events) {
        if (event.codes != "ERRO/CRIT/REST")
            continue;
        ++restEvents;
        EXPECT_EQ(event.texts.at("link"), server.url(QStringLiteral("/portal/tokeninfo")).toString().toStdString());
        EXPECT_EQ(event.texts.at("qstr").find("SECRET"), std::string::npos);
    }
    EXPECT_EQ(restEvents, 1);
    delete response;

    // Later lines show the failed URL masked.
    const QString url = server.url(QStringLiteral("/portal/tokeninfo")).toString();
    QString line = QStringLiteral("seen ") + url;
    Logger::CensorString(line);
    EXPECT_FALSE(line.contains(url)) << line.toStdString();
}

TEST_F(Rest, BuildRequestAddsQueryTokensAndContentType)
{
    const TestClient client{QUrl(QStringLiteral("https://h.test/p"))};
    const Session::SessionRef session = OnlineLoginSession::create(QStringLiteral("tok"));
    const QNetworkRequest request =
        client.buildRequest(session, QStringLiteral("x"), {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}});
    EXPECT_EQ(request.url().path(), QStringLiteral("/p/x"));
    EXPECT_EQ(request.url().query(), QStringLiteral("a=1&b=2"));
    EXPECT_EQ(request.rawHeader("AuthToken"), "tok");
    EXPECT_EQ(request.rawHeader("X-AccessToken"), "tok");
    EXPECT_EQ(request.header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("text/plain"));
}
