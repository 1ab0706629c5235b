// The login session against one local HTTPS server that plays the OAuth, identity and settings
// portals: the sign-in chain in order, its failures and fallbacks, the start from the offline
// cache, and the renewal of the tokens with its outcomes.

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestCertificates.h"
#include "helpers/TestEnvironment.h"
#include "services/network/CdnResolveToLocalIpCheck.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/log/Logger.h"
#include "services/session/IdTokenClaims.h"
#include "services/session/LoginRegistrationConfiguration2.h"
#include "services/session/LoginRegistrationSession.h"
#include "services/session/OfflineLoginCache.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <mutex>

using namespace Velmar::Services;
using namespace Velmar::Services::Session;
using ConnectionTest::answer;
using ConnectionTest::waitUntil;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;
using VelmarTest::TestCertificates;

namespace {

QByteArray fixture(const char* path)
{
    QFile file(QStringLiteral(VELMAR_FIXTURES "/portals/") + QLatin1String(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll();
}

QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The portals. Each route answers what the case set for it, or the good answer.
class Portals {
public:
    Portals()
    {
        ConnectionTest::prepareOnlineMachine();
        const QString base = server.url(QString()).toString();
        writeSetting(SETTING_ConnectPortalBaseUrl, Variant(base));
        writeSetting(SETTING_IdentityPortalBaseUrl, Variant(base));
        writeSetting(SETTING_FerroURL, Variant(base));
        server.routePrefix("", "/", [this](const HttpRequest& request) { return respond(request); });
    }

    void reset()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mAnswers.clear();
        mSeen.clear();
    }
    void set(const QByteArray& path, const HttpResponse& response)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mAnswers[path] = response;
    }
    // The paths asked since the last reset, in order.
    QList<QByteArray> seen() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSeen;
    }
    HttpRequest lastTo(const QByteArray& path) const
    {
        const QList<HttpRequest> all = server.requests();
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if (it->path() == path)
                return *it;
        return HttpRequest();
    }

    HttpTestServer server{TestCertificates::instance().valid()};

private:
    HttpResponse respond(const HttpRequest& request)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSeen.append(request.path());
        const auto it = mAnswers.find(request.path());
        if (it != mAnswers.end())
            return it->second;
        if (request.path() == "/connect/token")
            return answer(200, fixture("auth/tokens.json"));
        if (request.path() == "/identity/pids/me")
            return answer(200, fixture("identity/user.json"));
        if (request.path() == "/identity/pids/1000123/personas")
            return answer(200, fixture("identity/expanded_personas.json"));
        if (request.path() == "/identity/pids/1000123/profileinfo")
            return answer(200, fixture("identity/name_profiles.json"));
        if (request.path() == "/ferro/users/1000123/appSettings")
            return answer(200, fixture("ferro/app_settings_tab.xml"));
        return answer(404);
    }

    mutable std::mutex mLock;
    std::map<QByteArray, HttpResponse> mAnswers;
    QList<QByteArray> mSeen;
};

Portals& portals()
{
    static Portals* instance = new Portals;
    return *instance;
}

// An id token whose payload is base64url with both of its own letters ("-" and "_") in it.
QString idTokenWith(const QByteArray& claims)
{
    for (int pad = 0; pad < 3; ++pad) {
        const QByteArray json = "{" + claims + ",\"p\":\"" + QByteArray(pad, 'x') + "~~~???\"}";
        const QByteArray payload = json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (payload.contains('-') && payload.contains('_'))
            return QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(payload) + QStringLiteral(".sig");
    }
    ADD_FAILURE() << "no payload with both letters";
    return QString();
}

LoginRegistrationConfiguration2 codeStart(const QString& idToken)
{
    LoginRegistrationConfiguration2 configuration;
    configuration.setAuthorizationCode(QStringLiteral("CODE-C"));
    configuration.setIdToken(idToken);
    return configuration;
}

TEST(IdToken, ClaimsComeFromTheBase64UrlPayload)
{
    struct Case {
        QString token;
        bool wellFormed;
        const char* offlineKey;
        const char* backupKey;
        const char* invisible;
    };
    const Case cases[] = {
        {idTokenWith("\"cid\":\"K1,K2\""), true, "K2", "K1", nullptr},
        {idTokenWith("\"cid\":\"K\",\"login_as_invisible\":\"true\""), true, "K", nullptr, "true"},
        {idTokenWith("\"cid\":\",,\""), true, nullptr, nullptr, nullptr},
        {idTokenWith("\"other\":\"K\""), true, nullptr, nullptr, nullptr},
        // Standard alphabet and padding are read too.
        {"h." + QString::fromLatin1(QByteArray("{\"cid\":\"A,B\"}").toBase64()) + ".s", true, "B", "A", nullptr},
        {"h.bm90IGpzb24.s", true, nullptr, nullptr, nullptr},
        {"h.", true, nullptr, nullptr, nullptr},
        {"nodot", false, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        IdTokenClaims claims;
        EXPECT_EQ(decodeIdTokenClaims(c.token, claims), c.wellFormed);
        EXPECT_EQ(claims.hasOfflineKey, c.offlineKey != nullptr);
        EXPECT_EQ(claims.offlineKey, QString::fromLatin1(c.offlineKey));
        EXPECT_EQ(claims.hasBackupOfflineKey, c.backupKey != nullptr);
        EXPECT_EQ(claims.backupOfflineKey, QString::fromLatin1(c.backupKey));
        EXPECT_EQ(claims.loginAsInvisible, QString::fromLatin1(c.invisible));
    }
}

class Login : public ::testing::Test {
protected:
    void SetUp() override
    {
        portals().reset();
        writeSetting(SETTING_EnvironmentName, Variant(QStringLiteral("production")));
        ConnectionTest::setOfflineFile(false);
        SessionService::init();
        LoginRegistrationSession::clearRequestedIntervalsForTest();
        Logger::Instance()->SetLogDebug(true);
    }
    void TearDown() override
    {
        if (SessionRef session = SessionService::currentSession())
            SessionService::endSessionAsync(session);
        SessionService::release();
        LoginRegistrationSession::setClockForTest(nullptr);
        LoginRegistrationSession::setTimerIntervalForTest(nullptr);
    }

    // Starts a login session and waits for the answer to the start.
    SessionError start(const LoginRegistrationConfiguration2& configuration)
    {
        QSignalSpy complete(SessionService::instance(), &SessionService::beginSessionComplete);
        SessionService::beginSessionAsync([] { return LoginRegistrationSession::create(); }, configuration);
        EXPECT_TRUE(waitUntil([&] { return complete.count() > 0; }));
        if (complete.isEmpty())
            return SessionError(restErrorUnknown);
        mSession = complete.first().at(1).value<SessionRef>();
        return complete.first().at(0).value<SessionError>();
    }
    LoginRegistrationSession* session() const { return qobject_cast<LoginRegistrationSession*>(mSession.data()); }

    SessionRef mSession;
};

TEST_F(Login, CodeStartRunsTheChainInOrderAndWritesTheCache)
{
    QSignalSpy tokens(SessionService::instance(), &SessionService::sessionTokensChanged);
    QSignalSpy states(SessionService::instance(), &SessionService::authenticationStateChanged);
    RestTest::LogRecorder log;
    const SessionError result = start(codeStart(idTokenWith("\"cid\":\"K1,K2\"")));
    EXPECT_EQ(result.restErrorCode(), 0);
    EXPECT_EQ(result.errorCode(), 0);
    EXPECT_EQ(portals().seen(),
              (QList<QByteArray>{"/connect/token", "/identity/pids/me", "/identity/pids/1000123/personas",
                                 "/identity/pids/1000123/profileinfo", "/ferro/users/1000123/appSettings"}));
    const QUrlQuery form(QString::fromUtf8(portals().lastTo("/connect/token").body));
    EXPECT_EQ(form.queryItemValue("code"), "CODE-C");
    EXPECT_EQ(form.queryItemValue("grant_type"), "authorization_code");

    ASSERT_TRUE(session());
    const User& user = session()->authentication2Info().user;
    EXPECT_EQ(user.userId, 1000123);
    EXPECT_EQ(user.personaId, 2000456);
    EXPECT_EQ(user.yarroId, "Quill");
    EXPECT_EQ(user.firstName, "Ada");
    EXPECT_EQ(user.lastName, "Byron");
    EXPECT_EQ(session()->accessToken().token(), "AT-1");
    EXPECT_TRUE(session()->loginTime().isValid());

    // The first tokens arrive on a session that already holds them: no "Authenticated".
    EXPECT_EQ(tokens.count(), 1);
    EXPECT_EQ(states.count(), 0);
    // The cache lies under the user's canonical id; the last "cid" key names it, the first is
    // the backup.
    EXPECT_TRUE(QFileInfo::exists(PlatformService::localAppDataPath() + md5Hex("quill") + ".olc"));
    EXPECT_EQ(offlineLoginUserForKey("K2"), "quill");
    EXPECT_EQ(offlineLoginUserForKey("K1"), "");
    // A token of 3600 s is renewed after 3000 s.
    EXPECT_TRUE(LoginRegistrationSession::requestedIntervalsForTest().contains(3000000));
    // The offline key is a secret: the log says only that there is one.
    for (const char* secret : {"K2", "AT-1", "RT-1", "ID-1", "CODE-C"})
        EXPECT_FALSE(log.anyContains(QString::fromLatin1(secret))) << secret;
    EXPECT_TRUE(log.anyContains("Offline Key set = yes"));

    // An offline start with the key now signs in without a request; with an unknown key and K2
    // as backup too, and the unknown key then names the user.
    SessionService::endSessionAsync(mSession);
    portals().reset();
    LoginRegistrationConfiguration2 offline;
    offline.setOfflineKey("K2");
    EXPECT_EQ(start(offline).restErrorCode(), 0);
    ASSERT_TRUE(session());
    EXPECT_EQ(session()->authentication2Info().user.yarroId, "Quill");
    EXPECT_EQ(session()->authenticationState(), NotAuthenticated);
    SessionService::endSessionAsync(mSession);
    offline.setOfflineKey("K-new");
    offline.setBackupOfflineKey("K2");
    EXPECT_EQ(start(offline).restErrorCode(), 0);
    EXPECT_EQ(offlineLoginUserForKey("K-new"), "quill");
    EXPECT_TRUE(portals().seen().isEmpty());
}

TEST_F(Login, ChainFailuresFallBackOrAnswerAsTheStepDecides)
{
    // A cache for the user, under the key the id token names.
    ASSERT_EQ(start(codeStart(idTokenWith("\"cid\":\"KC\""))).restErrorCode(), 0);
    SessionService::endSessionAsync(mSession);

    struct Case {
        const char* name;
        QByteArray path;
        HttpResponse response;
        QString idToken;
        int rest;
        int code;
        const char* logged;
    };
    HttpResponse emptyAccess = answer(200, fixture("auth/tokens.json").replace("AT-1", ""));
    HttpResponse threePersonas = answer(
        200, "{\"personas\":{\"persona\":[{\"personaId\":5,\"displayName\":\"First\"},{\"personaId\":6},{\"personaId\":7}]}}");
    const QString withCache = idTokenWith("\"cid\":\"KC\"");
    const QString withoutCache = idTokenWith("\"cid\":\"K-none\"");
    const Case cases[] = {
        {"token 500 with a cache", "/connect/token", answer(500), withCache, 0, 0, "Attempting Offline login"},
        {"token 500 without a cache", "/connect/token", answer(500), withoutCache, 1401, 5, "Attempting Offline login"},
        {"empty access token", "/connect/token", emptyAccess, withoutCache, 1401, 5,
         "retrieve tokens: received empty access token"},
        {"user 500", "/identity/pids/me", answer(500), withoutCache, 1401, 5, "retrieveUserPid request failed"},
        {"three personas", "/identity/pids/1000123/personas", threePersonas, withoutCache, 0, 0,
         "retrieveUserPersona returned multiple personas"},
        {"name error", "/identity/pids/1000123/profileinfo", answer(500), withoutCache, 0, 0,
         "retrieveUserName request failed"},
        {"settings error", "/ferro/users/1000123/appSettings", answer(500), withoutCache, 0, 0,
         "retrieveAppSettings request failed"},
        {"payload not JSON", "/none", answer(200), "h.bm90IGpzb24.s", 0, 0, "Initial token retrieval"},
        {"id token without a dot", "/none", answer(200), "nodot", 0, 13, "idToken incorrect format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portals().reset();
        portals().set(c.path, c.response);
        RestTest::LogRecorder log;
        const SessionError result = start(codeStart(c.idToken));
        EXPECT_EQ(result.restErrorCode(), c.rest);
        EXPECT_EQ(result.errorCode(), c.code);
        EXPECT_TRUE(log.anyContains(c.logged));
        if (QByteArray(c.name) == "three personas") {
            EXPECT_EQ(session()->authentication2Info().user.yarroId, "First");
            EXPECT_EQ(session()->authentication2Info().user.personaId, 5);
        }
        if (QByteArray(c.name) == "name error")
            EXPECT_TRUE(session()->authentication2Info().user.firstName.isEmpty());
        if (QByteArray(c.name) == "settings error")
            EXPECT_FALSE(session()->authentication2Info().appSettings.isValid());
        if (QByteArray(c.name) == "id token without a dot")
            EXPECT_TRUE(portals().seen().isEmpty());
        if (SessionRef current = SessionService::currentSession())
            SessionService::endSessionAsync(current);
    }
}

TEST_F(Login, StartsWithoutCredentialsOrDuringARequiredUpdateAnswerAtOnce)
{
    RestTest::LogRecorder log;
    const SessionError neither = start(LoginRegistrationConfiguration2());
    EXPECT_EQ(neither.restErrorCode(), 10001);
    EXPECT_EQ(neither.errorCode(), 14);
    EXPECT_TRUE(log.messages(LogEvent).contains("session: bad login configuration"));

    Network::GlobalConnectionStateMonitor::setUpdatePending(true);
    const SessionError pending = start(codeStart(idTokenWith("\"cid\":\"K\"")));
    Network::GlobalConnectionStateMonitor::setUpdatePending(false);
    EXPECT_EQ(pending.restErrorCode(), 0);
    EXPECT_EQ(pending.errorCode(), 11);
    EXPECT_TRUE(portals().seen().isEmpty());
}


// A signed-in session whose renewals the cases drive; each waits for the outcome of one refresh.
class Renewal : public Login {
protected:
    void SetUp() override
    {
        Login::SetUp();
        ASSERT_EQ(start(codeStart(idTokenWith("\"cid\":\"KR\""))).restErrorCode(), 0);
        LoginRegistrationSession::clearRequestedIntervalsForTest();
        portals().reset();
    }

    // Renews once with the token route answering `response`; the interval that the outcome
    // armed, or -1 when it armed none.
    qint64 renewWith(const HttpResponse& response)
    {
        portals().set("/connect/token", response);
        const int before = LoginRegistrationSession::requestedIntervalsForTest().size();
        QSignalSpy changed(session(), &LoginRegistrationSession::tokensChanged);
        session()->renewAccessToken();
        // The refresh arms its abort timer; the outcome arms the next renewal or announces the end.
        EXPECT_TRUE(waitUntil([&] {
            return LoginRegistrationSession::requestedIntervalsForTest().size() > before + 1 || changed.count() > 0;
        }));
        waitUntil([&] { return LoginRegistrationSession::requestedIntervalsForTest().size() > before + 1; }, 200);
        const QList<qint64> intervals = LoginRegistrationSession::requestedIntervalsForTest();
        return intervals.size() > before + 1 ? intervals.last() : -1;
    }
};

TEST_F(Renewal, SuccessInstallsTheTokensAndSchedulesFromTheirLifetime)
{
    QSignalSpy changed(session(), &LoginRegistrationSession::tokensChanged);
    const qint64 next = renewWith(answer(
        200, R"({"access_token":"AT-2","token_type":"Bearer","expires_in":"12","refresh_token":"RT-2","id_token":"ID-2"})"));
    EXPECT_EQ(next, 10000);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<AccessToken>().token(), "AT-2");
    EXPECT_EQ(session()->refreshToken().token(), "RT-2");
    const QUrlQuery form(QString::fromUtf8(portals().lastTo("/connect/token").body));
    EXPECT_EQ(form.queryItemValue("grant_type"), "refresh_token");
    EXPECT_EQ(form.queryItemValue("refresh_token"), "RT-1");

    // A lifetime whose interval does not fit a timer asks for it whole and waits as long as a
    // timer can.
    EXPECT_EQ(renewWith(answer(200, R"({"access_token":"AT-3","token_type":"Bearer","expires_in":"3000000",)"
                                    R"("refresh_token":"RT-3","id_token":"ID-3"})")),
              2500000000LL);
}

TEST_F(Renewal, RefusedGrantEndsTheAuthenticationWithoutRetry)
{
    QSignalSpy changed(session(), &LoginRegistrationSession::tokensChanged);
    QSignalSpy states(session(), &LoginRegistrationSession::authenticationStateChanged);
    EXPECT_EQ(renewWith(answer(400, R"({"error":"invalid_grant"})")), -1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed[0][0].value<AccessToken>().isEmpty());
    EXPECT_TRUE(changed[0][1].value<RefreshToken>().isEmpty());
    EXPECT_EQ(changed[0][2].value<SessionError>().errorCode(), 15);
    ASSERT_EQ(states.count(), 1);
    EXPECT_EQ(states[0][0].value<AuthenticationState>(), NotAuthenticated);
}

TEST_F(Renewal, OtherFailuresBackOffAndLoseTheAuthenticationOnlyAfterExpiry)
{
    QSignalSpy states(session(), &LoginRegistrationSession::authenticationStateChanged);
    RestTest::LogRecorder log;
    struct Bound {
        int count;
        qint64 low;
        qint64 high;
    };
    const Bound bounds[] = {{0, 1000, 1049}, {1, 2000, 2099}, {10, 1024000, 1075097}, {15, 1024000, 1075097}};
    QList<qint64> intervals;
    for (int i = 0; i <= 15; ++i)
        intervals.append(renewWith(answer(400, "{\"unexpected\":1}")));
    for (const Bound& b : bounds) {
        SCOPED_TRACE(b.count);
        EXPECT_GE(intervals[b.count], b.low);
        EXPECT_LE(intervals[b.count], b.high);
    }
    EXPECT_TRUE(log.anyContains("setting error to restErrorCorvane2InvalidToken"));
    // Still within the token's life: no loss announced.
    EXPECT_EQ(states.count(), 0);

    HttpResponse closed;
    closed.closeWithoutAnswer = true;
    EXPECT_GE(renewWith(closed), 1000);

    // Past the token's life, a failure loses the authentication once.
    LoginRegistrationSession::setClockForTest([] { return QDateTime::currentSecsSinceEpoch() + 7200; });
    QSignalSpy changed(session(), &LoginRegistrationSession::tokensChanged);
    EXPECT_GE(renewWith(answer(500)), 1000);
    EXPECT_GE(renewWith(answer(500)), 1000);
    ASSERT_EQ(states.count(), 1);
    EXPECT_EQ(states[0][0].value<AuthenticationState>(), AuthenticationLost);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed[0][0].value<AccessToken>().isEmpty());
    EXPECT_EQ(changed[0][1].value<RefreshToken>().token(), "RT-1");
}

TEST_F(Renewal, HeldRequestIsAbortedAndASecondRenewalWhilePendingOnlyLogs)
{
    // The refresh's abort timer runs short; every other timer keeps its interval.
    LoginRegistrationSession::setTimerIntervalForTest([](int requested) { return requested == 30000 ? 50 : requested; });
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpResponse held = answer(200, fixture("auth/tokens.json"));
    held.latch = latch;
    portals().set("/connect/token", held);
    RestTest::LogRecorder log;
    const int before = LoginRegistrationSession::requestedIntervalsForTest().size();
    session()->renewAccessToken();
    session()->renewAccessToken();
    EXPECT_TRUE(log.anyContains("token request already in progress"));
    EXPECT_TRUE(waitUntil([&] { return LoginRegistrationSession::requestedIntervalsForTest().size() > before + 1; }));
    latch->release();
    const qint64 next = LoginRegistrationSession::requestedIntervalsForTest().last();
    EXPECT_GE(next, 1000);
    EXPECT_LE(next, 1049);
    // One request at most: the abort may come before the server has read it.
    EXPECT_LE(portals().seen().count("/connect/token"), 1);
}

TEST_F(Renewal, AnAnswerAfterTheSessionEndedIsDropped)
{
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpResponse held = answer(200, fixture("auth/tokens.json"));
    held.latch = latch;
    portals().set("/connect/token", held);
    const SessionRef keep = mSession;
    QSignalSpy changed(session(), &LoginRegistrationSession::tokensChanged);
    RestTest::LogRecorder log;
    session()->renewAccessToken();
    SessionService::endSessionAsync(keep);
    latch->release();
    EXPECT_TRUE(waitUntil([&] { return log.anyContains("No valid session found when extendtoken response came in"); }));
    EXPECT_EQ(changed.count(), 0);
}


// The machine goes offline and comes back, then sleeps and wakes: the session drops its access
// token, announces the loss once, asks for a new sign-in and takes the renewed tokens.
TEST_F(Renewal, ConnectionChangesDropAndRestoreTheAuthentication)
{
    using Monitor = Network::GlobalConnectionStateMonitor;
    QSignalSpy changed(session(), &LoginRegistrationSession::tokensChanged);
    QSignalSpy states(session(), &LoginRegistrationSession::authenticationStateChanged);
    QSignalSpy relogin(session(), &LoginRegistrationSession::relogin);
    writeSetting(SETTING_ShowHttpsWarning, Variant(!static_cast<bool>(SETTING_ShowHttpsWarning.defaultValue())));

    // The monitor's own setter, not the machine's state files: the detector's reports of a file
    // change may come in any order.
    Monitor::setSimulateIsInternetReachable(false);
    ASSERT_TRUE(waitUntil([&] { return states.count() > 0; }));
    // The change may reach the session through more than one field; each announces the same.
    ASSERT_GE(changed.count(), 1);
    for (const QList<QVariant>& c : changed) {
        EXPECT_TRUE(c[0].value<AccessToken>().isEmpty());
        EXPECT_EQ(c[1].value<RefreshToken>().token(), "RT-1");
    }
    for (const QList<QVariant>& state : states)
        EXPECT_EQ(state[0].value<AuthenticationState>(), AuthenticationLost);
    EXPECT_TRUE(session()->accessToken().isEmpty());
    EXPECT_TRUE(isDefault(SETTING_ShowHttpsWarning));
    EXPECT_FALSE(portals().seen().contains("/connect/token"));

    Monitor::setSimulateIsInternetReachable(true);
    ASSERT_TRUE(waitUntil([&] { return relogin.count() > 0; }));
    // Nothing in the system answers a new sign-in; the test does, as a caller would.
    portals().set("/connect/token", answer(200, fixture("auth/tokens.json").replace("AT-1", "AT-2")));
    states.clear();
    SessionService::instance()->renewAccessTokenAsync(mSession);
    ASSERT_TRUE(waitUntil([&] { return session()->accessToken().token() == "AT-2"; }));
    ASSERT_GE(states.count(), 1);
    EXPECT_EQ(states.last()[0].value<AuthenticationState>(), Authenticated);

    // Going to sleep while reachable and not offline by choice announces the loss; waking asks
    // for a new sign-in once the machine is online again.
    states.clear();
    Monitor::setComputerAwake(false);
    ASSERT_TRUE(waitUntil([&] { return states.count() > 0; }));
    EXPECT_EQ(states[0][0].value<AuthenticationState>(), AuthenticationLost);
    EXPECT_TRUE(session()->wentOfflineTime().isValid());
    const int reloginsBefore = relogin.count();
    Monitor::setComputerAwake(true);
    Monitor::pollInternetReachability();
    EXPECT_TRUE(waitUntil([&] { return relogin.count() > reloginsBefore; }));
}


// Every tenth successful renewal renews the portal cookie too; its "remid" cookie is kept in the
// remember-me setting. A failed cookie renewal is tried again after the very next token renewal.
TEST_F(Renewal, TenthRenewalRenewsThePortalCookieAndAFailureRetriesAfterTheNext)
{
    QSignalSpy cookies(session(), &LoginRegistrationSession::sidRenewalRequestCompleted);
    HttpResponse withCookie = answer(200, "{}");
    withCookie.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("remid=R-COOKIE-1; Path=/")));
    portals().set("/connect/auth", withCookie);
    const HttpResponse tokens = answer(200, fixture("auth/tokens.json"));
    for (int i = 1; i <= 9; ++i)
        renewWith(tokens);
    EXPECT_FALSE(portals().seen().contains("/connect/auth"));
    renewWith(tokens);
    ASSERT_TRUE(waitUntil([&] { return cookies.count() == 1; }));
    EXPECT_EQ(cookies[0][0].toInt(), 0);
    const QUrlQuery query(portals().lastTo("/connect/auth").target.mid(portals().lastTo("/connect/auth").target.indexOf('?') + 1));
    EXPECT_EQ(query.queryItemValue("prompt"), "none");
    EXPECT_TRUE(readSetting(SETTING_REMEMBER_ME_PROD).toString().startsWith("R-COOKIE-1"));

    portals().set("/connect/auth", answer(500));
    for (int i = 1; i <= 10; ++i)
        renewWith(tokens);
    ASSERT_TRUE(waitUntil([&] { return cookies.count() == 2; }));
    EXPECT_NE(cookies[1][0].toInt(), 0);
    portals().set("/connect/auth", withCookie);
    renewWith(tokens);
    EXPECT_TRUE(waitUntil([&] { return cookies.count() == 3; }));
}


TEST_F(Login, AFailedCacheWriteIsReportedAndTheSignInStands)
{
    // An environment name that is no folder name: the cache cannot be placed.
    writeSetting(SETTING_EnvironmentName, Variant(QStringLiteral("a/b")));
    RestTest::ErrorNoticeEvents notices;
    const SessionError result = start(codeStart(idTokenWith("\"cid\":\"KW\"")));
    writeSetting(SETTING_EnvironmentName, Variant(QStringLiteral("production")));
    EXPECT_EQ(result.restErrorCode(), 0);
    EXPECT_EQ(result.errorCode(), 0);
    const auto events = notices.events();
    EXPECT_NE(std::find(events.begin(), events.end(),
                        std::make_pair(std::string("LogRef"), std::string("Unable to write to olc file"))),
              events.end());
}

// The service asks the social service for the user and hands the answer to the session: the
// Velmar id follows the server, and the login e-mail follows it only when it is no address.
TEST_F(Login, IdRefreshThroughTheServiceFollowsTheServer)
{
    ASSERT_EQ(start(codeStart(idTokenWith("\"cid\":\"KR\""))).restErrorCode(), 0);
    // Authenticated requests leave only for a user who is online: past the single-login check
    // and not offline by choice. Before that they fail at once (UnknownNetworkError).
    SessionService::setSingleLoginCkCompletedFlag(mSession, true);
    SessionService::setManualOfflineFlag(mSession, false);
    ASSERT_TRUE(SessionService::isOnline(mSession));

    struct Case {
        const char* loginEmail;
        const char* serverId;
        const char* expectedEmail;
    };
    const Case cases[] = {
        {"ada@example.test", "Quill2", "ada@example.test"},
        {"Quill2", "Quill3", "Quill3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverId);
        writeSetting(SETTING_LOGINEMAIL, Variant(QString::fromLatin1(c.loginEmail)));
        portals().reset();
        portals().set("/ferro/users/1000123",
                      answer(200, QByteArray("<user><userId>1000123</userId><personaId>2000456</personaId><YarroID>")
                                      + c.serverId + "</YarroID></user>"));
        QSignalSpy updated(SessionService::instance(), &SessionService::userVelmarIdUpdated);
        SessionService::refreshVelmarIdFromServerAsync(mSession);
        ASSERT_TRUE(waitUntil([&] { return updated.count() > 0; }));
        EXPECT_EQ(updated[0][0].toString(), c.serverId);
        EXPECT_EQ(session()->authentication2Info().user.yarroId, c.serverId);
        EXPECT_EQ(readSetting(SETTING_LOGINEMAIL).toString(), c.expectedEmail);
        EXPECT_EQ(portals().seen(), QList<QByteArray>{"/ferro/users/1000123"});
        EXPECT_EQ(portals().lastTo("/ferro/users/1000123").header("AuthToken"), "AT-1");
    }
}


// Another thread reads the tokens, ids and connection fields while the session renews and the
// connection comes and goes (run under ThreadSanitizer for the races).
TEST_F(Renewal, OtherThreadsReadCopiesWhileTheSessionChanges)
{
    using Monitor = Network::GlobalConnectionStateMonitor;
    LoginRegistrationSession* login = session();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const QString token = login->accessToken().token();
            const QString refresh = login->refreshToken().token();
            const QString user = login->corvaneUser();
            const QString persona = login->corvanePersona();
            login->authenticationState();
            login->canRefreshToken();
            EXPECT_TRUE(token.isEmpty() || token.startsWith("AT-"));
            EXPECT_TRUE(refresh.startsWith("RT-"));
            EXPECT_EQ(user, "1000123");
            EXPECT_EQ(persona, "2000456");
            reads.fetch_add(1);
        }
    });
    const HttpResponse tokens = answer(200, fixture("auth/tokens.json"));
    QSignalSpy cookies(login, &LoginRegistrationSession::sidRenewalRequestCompleted);
    for (int i = 0; i < 3; ++i) {
        renewWith(tokens);
        // The first renewal after the connection returns renews the portal cookie too. Its answer
        // is awaited: going offline would abort the exchange, whose request could then reach the
        // portal during a later case.
        if (i > 0)
            EXPECT_TRUE(waitUntil([&] { return cookies.count() == i; }));
        Monitor::setSimulateIsInternetReachable(false);
        Monitor::setSimulateIsInternetReachable(true);
    }
    waitUntil([&] { return reads.load() > 0; });
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
}


// One session from sign-in to its end, through the service: the chain, renewals with the portal
// cookie, a loss of the connection and its return, sleep and wake, the end, and the offline starts
// that the cache it left allows. Afterwards no secret of the cycle is in the log folder.
class Cycle : public Renewal {
protected:
    void SetUp() override { Login::SetUp(); }
};

HttpResponse cycleTokens(int n, const char* expiresIn = "3600")
{
    return answer(200, QStringLiteral(R"({"access_token":"AT-CYCLE-%1","token_type":"Bearer","expires_in":"%2",)"
                                      R"("refresh_token":"RT-CYCLE-%1","id_token":"ID-CYCLE-%1"})")
                           .arg(n)
                           .arg(QLatin1String(expiresIn))
                           .toUtf8());
}

TEST_F(Cycle, WholeCycleThroughTheService)
{
    using Monitor = Network::GlobalConnectionStateMonitor;
    const std::string logs = VelmarTest::makeTempDir("cycle-logs");
    ASSERT_TRUE(Logger::Instance()->Init(QString::fromStdString(logs) + QStringLiteral("/client"), true));
    struct LoggerOff {
        ~LoggerOff() { Logger::Instance()->Shutdown(); }
    } loggerOff;
    // The CDN list is asked for on every connection change.
    writeSetting(SETTING_EcommerceURL, Variant(portals().server.url(QStringLiteral("/commerce")).toString()));
    writeSetting(SETTING_GeoCountry, Variant(QStringLiteral("DE")));
    portals().set("/commerce/getCDNProvidersUrls/DE", answer(200, R"({"vendorUrls":[]})"));

    // What the session asked of the portals since the last reset; the CDN list, which each
    // connection change asks for, is not theirs.
    const auto portalRequests = [] {
        QList<QByteArray> asked = portals().seen();
        asked.removeAll("/commerce/getCDNProvidersUrls/DE");
        return asked;
    };

    // 1. Sign-in: the chain in order, the first tokens without "Authenticated", the cache.
    const QString keyBackup = QStringLiteral("OFFKEY-BACKUP-93c1e");
    const QString keyPrimary = QStringLiteral("OFFKEY-PRIMARY-5d27a");
    const QString idToken = idTokenWith(("\"cid\":\"" + keyBackup + "," + keyPrimary + "\"").toUtf8());
    portals().set("/connect/token", cycleTokens(1));
    QSignalSpy tokens(SessionService::instance(), &SessionService::sessionTokensChanged);
    QSignalSpy states(SessionService::instance(), &SessionService::authenticationStateChanged);
    EXPECT_EQ(start(codeStart(idToken)).errorCode(), 0);
    ASSERT_TRUE(session());
    EXPECT_EQ(portals().seen(),
              (QList<QByteArray>{"/connect/token", "/identity/pids/me", "/identity/pids/1000123/personas",
                                 "/identity/pids/1000123/profileinfo", "/ferro/users/1000123/appSettings"}));
    EXPECT_EQ(tokens.count(), 1);
    EXPECT_EQ(states.count(), 0);
    EXPECT_TRUE(QFileInfo::exists(PlatformService::localAppDataPath() + md5Hex("quill") + ".olc"));
    EXPECT_EQ(offlineLoginUserForKey(keyPrimary), "quill");

    // 2. Renewal: the interval follows the lifetime; the tenth renews the portal cookie, and a
    // failed cookie renewal is tried again after the next token renewal.
    portals().reset();
    EXPECT_EQ(renewWith(cycleTokens(2, "12")), 10000);
    const QUrlQuery form(QString::fromUtf8(portals().lastTo("/connect/token").body));
    QStringList keys;
    for (const auto& item : form.queryItems())
        keys << item.first;
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"client_id", "client_secret", "grant_type", "refresh_token"}));
    EXPECT_EQ(form.queryItemValue("refresh_token"), "RT-CYCLE-1");
    QSignalSpy cookies(session(), &LoginRegistrationSession::sidRenewalRequestCompleted);
    HttpResponse withCookie = answer(200, "{}");
    withCookie.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("remid=R-CYCLE-COOKIE; Path=/")));
    portals().set("/connect/auth", withCookie);
    for (int i = 3; i <= 10; ++i)
        renewWith(cycleTokens(i));
    EXPECT_FALSE(portals().seen().contains("/connect/auth"));
    renewWith(cycleTokens(11));
    ASSERT_TRUE(waitUntil([&] { return cookies.count() == 1; }));
    EXPECT_EQ(cookies[0][0].toInt(), 0);
    const QByteArray target = portals().lastTo("/connect/auth").target;
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(target.mid(target.indexOf('?') + 1))).queryItemValue("prompt"), "none");
    EXPECT_TRUE(readSetting(SETTING_REMEMBER_ME_PROD).toString().startsWith("R-CYCLE-COOKIE"));
    portals().set("/connect/auth", answer(500));
    for (int i = 12; i <= 21; ++i)
        renewWith(cycleTokens(i));
    ASSERT_TRUE(waitUntil([&] { return cookies.count() == 2; }));
    EXPECT_NE(cookies[1][0].toInt(), 0);
    portals().set("/connect/auth", withCookie);
    renewWith(cycleTokens(22));
    EXPECT_TRUE(waitUntil([&] { return cookies.count() == 3; }));

    // 3. Offline: the access token goes, the loss is announced, nothing is renewed, the two
    // settings return to their defaults and the CDN check writes its answer.
    writeSetting(SETTING_ShowHttpsWarning, Variant(!static_cast<bool>(SETTING_ShowHttpsWarning.defaultValue())));
    writeSetting(SETTING_EnableDownloaderSafeMode,
                 Variant(!static_cast<bool>(SETTING_EnableDownloaderSafeMode.defaultValue())));
    writeSetting(SETTING_AllowNonSecureDownloads, Variant(true));
    QSignalSpy cdn(CdnResolveToLocalIpCheck::instance(), &CdnResolveToLocalIpCheck::updated);
    tokens.clear();
    states.clear();
    portals().reset();
    LoginRegistrationSession::clearRequestedIntervalsForTest();
    // The monitor's own setter, not the machine's state files: the detector reports a file change
    // from a thread of its own, and a report of this step's loss could arrive after the next step
    // has come back online and take the connection away again.
    Monitor::setSimulateIsInternetReachable(false);
    ASSERT_TRUE(waitUntil([&] { return states.count() > 0; }));
    ASSERT_GE(tokens.count(), 1);
    EXPECT_TRUE(tokens[0][1].value<AccessToken>().isEmpty());
    EXPECT_EQ(tokens[0][2].value<RefreshToken>().token(), "RT-CYCLE-22");
    for (const QList<QVariant>& state : states)
        EXPECT_EQ(state[0].value<AuthenticationState>(), AuthenticationLost);
    EXPECT_TRUE(isDefault(SETTING_ShowHttpsWarning));
    EXPECT_TRUE(isDefault(SETTING_EnableDownloaderSafeMode));
    ASSERT_TRUE(waitUntil([&] { return cdn.count() > 0; }));
    EXPECT_FALSE(cdn.last()[0].toBool());
    EXPECT_FALSE(bool(readSetting(SETTING_AllowNonSecureDownloads)));
    EXPECT_FALSE(portals().seen().contains("/connect/token"));
    EXPECT_TRUE(LoginRegistrationSession::requestedIntervalsForTest().isEmpty());

    // 4. Online again: a new sign-in is asked for; the caller answers with a renewal.
    QSignalSpy relogin(session(), &LoginRegistrationSession::relogin);
    Monitor::setSimulateIsInternetReachable(true);
    ASSERT_TRUE(waitUntil([&] { return relogin.count() > 0; }));
    states.clear();
    portals().set("/connect/token", cycleTokens(23));
    SessionService::instance()->renewAccessTokenAsync(mSession);
    ASSERT_TRUE(waitUntil([&] { return session()->accessToken().token() == "AT-CYCLE-23"; }));
    ASSERT_TRUE(waitUntil([&] { return states.count() > 0; }));
    EXPECT_EQ(states.last()[0].value<AuthenticationState>(), Authenticated);
    // The first renewal after going offline renews the SID cookie too; its answer is awaited, so
    // that no request of this step reaches the portal during a later one.
    EXPECT_TRUE(waitUntil([&] { return cookies.count() == 4; }));

    // 5. Sleep announces the loss; waking asks for a new sign-in once online.
    states.clear();
    Monitor::setComputerAwake(false);
    ASSERT_TRUE(waitUntil([&] { return states.count() > 0; }));
    EXPECT_EQ(states[0][0].value<AuthenticationState>(), AuthenticationLost);
    EXPECT_TRUE(session()->wentOfflineTime().isValid());
    const int reloginsBefore = relogin.count();
    Monitor::setComputerAwake(true);
    Monitor::pollInternetReachability();
    EXPECT_TRUE(waitUntil([&] { return relogin.count() > reloginsBefore; }));

    // 6. The end is answered before the call returns, forgets the refresh token and asks nothing.
    portals().reset();
    QSignalSpy ended(SessionService::instance(), &SessionService::endSessionComplete);
    LoginRegistrationSession* ending = session();
    SessionService::endSessionAsync(mSession);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(ending->refreshToken().isEmpty());
    EXPECT_TRUE(portalRequests().isEmpty()) << portalRequests().join(' ').constData();

    // 7. Offline starts from the cache: by the key, and by the backup under an unknown key, which
    // then names the user too.
    LoginRegistrationConfiguration2 offline;
    offline.setOfflineKey(keyPrimary);
    EXPECT_EQ(start(offline).restErrorCode(), 0);
    ASSERT_TRUE(session());
    EXPECT_EQ(session()->authentication2Info().user.yarroId, "Quill");
    EXPECT_EQ(session()->authenticationState(), NotAuthenticated);
    SessionService::endSessionAsync(mSession);
    const QString keyNew = QStringLiteral("OFFKEY-NEW-0be44");
    offline.setOfflineKey(keyNew);
    offline.setBackupOfflineKey(keyPrimary);
    EXPECT_EQ(start(offline).restErrorCode(), 0);
    EXPECT_EQ(offlineLoginUserForKey(keyNew), "quill");
    EXPECT_TRUE(portalRequests().isEmpty()) << portalRequests().join(' ').constData();
    SessionService::endSessionAsync(mSession);

    // No secret of the cycle is in the log folder, which holds the cycle's log.
    Logger::Instance()->Shutdown();
    QStringList secrets{QStringLiteral("CODE-C"), idToken, readSetting(SETTING_ClientSecret).toString(), keyBackup,
                        keyPrimary, keyNew};
    for (int i = 1; i <= 23; ++i)
        secrets << QStringLiteral("AT-CYCLE-%1").arg(i) << QStringLiteral("RT-CYCLE-%1").arg(i)
                << QStringLiteral("ID-CYCLE-%1").arg(i);
    const QString list = QString::fromStdString(VelmarTest::makeTempDir("cycle-secrets")) + QStringLiteral("/list");
    QFile listFile(list);
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
    listFile.write(secrets.join('\n').toUtf8() + '\n');
    listFile.close();
    int exitCode = 0;
    const std::string found = VelmarTest::runShell("grep -rFf '" + list.toStdString() + "' '" + logs + "'", &exitCode);
    EXPECT_EQ(exitCode, 1) << found;
    EXPECT_FALSE(VelmarTest::runShell("grep -rl 'Offline Key set = yes' '" + logs + "'").empty())
        << "the folder holds the cycle's log";
}

} // namespace
