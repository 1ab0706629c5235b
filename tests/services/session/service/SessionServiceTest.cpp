// The session service: starting, ending and replacing sessions, the forwarded signals, the
// accessors' defaults, and the login session as it stands in this program.

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "services/log/LogMsgType.h"
#include "services/session/LoginRegistrationConfiguration2.h"
#include "services/session/LoginRegistrationSession.h"
#include "services/session/SessionService.h"
#include "helpers/OnlineLoginSession.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Velmar::Services;
using namespace Velmar::Services::Session;
using ConnectionTest::RecordingSession;
using VelmarTest::OnlineLoginSession;

namespace {

class Sessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConnectionTest::prepareMachine();
        SessionService::init();
    }
    void TearDown() override { SessionService::release(); }

    static SessionService* service() { return SessionService::instance(); }
};

LoginRegistrationConfiguration2 offlineConfiguration()
{
    LoginRegistrationConfiguration2 configuration;
    configuration.setOfflineKey(QStringLiteral("key-1"));
    configuration.setIdToken(QStringLiteral("id-token"));
    return configuration;
}

} // namespace

TEST(SessionServiceLifetime, BeforeInitNothingIsCurrent)
{
    ConnectionTest::prepareMachine();
    RestTest::LogRecorder log;
    EXPECT_EQ(SessionService::instance(), nullptr);
    SessionService::beginSessionAsync([] { return RecordingSession::create(); }, AbstractSessionConfiguration());
    EXPECT_FALSE(SessionService::currentSession());
    EXPECT_FALSE(SessionService::hasValidSession());
    EXPECT_FALSE(SessionService::isValidSession(RecordingSession::create()));
    EXPECT_EQ(log.messages(LogError).size(), 1);
    SessionService::init();
    SessionService* first = SessionService::instance();
    SessionService::init();
    EXPECT_EQ(SessionService::instance(), first);
    SessionService::release();
    EXPECT_EQ(SessionService::instance(), nullptr);
}

TEST_F(Sessions, NullFactoryRestartsTheCurrentSessionOrDoesNothing)
{
    QSignalSpy complete(service(), &SessionService::beginSessionComplete);
    SessionService::beginSessionAsync({}, AbstractSessionConfiguration());
    SessionService::beginSessionAsync([] { return SessionRef(); }, AbstractSessionConfiguration());
    EXPECT_FALSE(SessionService::currentSession());

    const SessionRef session = RecordingSession::create(SessionError(), true);
    SessionService::beginSessionAsync([session] { return session; }, AbstractSessionConfiguration());
    SessionService::beginSessionAsync([] { return SessionRef(); }, AbstractSessionConfiguration());
    EXPECT_EQ(SessionService::currentSession(), session);
    EXPECT_EQ(static_cast<RecordingSession*>(session.data())->begins, 2);
    // Each start is answered once.
    EXPECT_EQ(complete.count(), 2);
}

TEST_F(Sessions, FullStartForwardsTheSessionSignalsTheShortOneOnlyItsAnswer)
{
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "beginSessionAsync" : "beginSessionAsync2");
        const SessionRef session = OnlineLoginSession::create();
        auto* login = static_cast<LoginRegistrationSession*>(session.data());
        QSignalSpy tokens(service(), &SessionService::sessionTokensChanged);
        QSignalSpy authentication(service(), &SessionService::authenticationStateChanged);
        QSignalSpy checks(service(), &SessionService::userOnlineAllChecksCompleted);
        QSignalSpy relogin(service(), &SessionService::relogin);
        QSignalSpy sid(service(), &SessionService::sidRenewalResponse);
        // A start with a foreign configuration is not answered: the session stays current.
        if (full)
            SessionService::beginSessionAsync([session] { return session; }, AbstractSessionConfiguration());
        else
            SessionService::beginSessionAsync2([session] { return session; }, AbstractSessionConfiguration());
        ASSERT_EQ(SessionService::currentSession(), session);

        emit login->tokensChanged(AccessToken(QStringLiteral("a2")), RefreshToken(QStringLiteral("r2")), SessionError());
        emit login->authenticationStateChanged(AuthenticationLost, session);
        emit login->userOnlineAllChecksCompleted(true, session);
        emit login->relogin(session);
        emit login->sidRenewalRequestCompleted(0, 200);
        const int expected = full ? 1 : 0;
        EXPECT_EQ(tokens.count(), expected);
        EXPECT_EQ(authentication.count(), expected);
        EXPECT_EQ(checks.count(), expected);
        EXPECT_EQ(relogin.count(), expected);
        EXPECT_EQ(sid.count(), expected);
        if (full) {
            EXPECT_EQ(tokens[0][0].value<SessionRef>(), session);
            EXPECT_EQ(tokens[0][1].value<AccessToken>().token(), "a2");
            EXPECT_EQ(sid[0][1].toInt(), 200);
        }
    }
}

TEST_F(Sessions, FailedStartDropsTheSessionAndAnswersWithTheConfiguration)
{
    RestTest::LogRecorder log;
    QSignalSpy complete(service(), &SessionService::beginSessionComplete);
    SessionService::beginSessionAsync(&LoginRegistrationSession::create, offlineConfiguration());
    EXPECT_FALSE(SessionService::currentSession());
    ASSERT_EQ(complete.count(), 1);
    const SessionError error = complete[0][0].value<SessionError>();
    // No offline cache holds the key: the offline start fails.
    EXPECT_EQ(error.restErrorCode(), restErrorSessionOfflineAuthFailed);
    EXPECT_EQ(error.errorCode(), ErrorCodeOfflineAuthFailed);
    EXPECT_FALSE(complete[0][1].value<SessionRef>());
    const auto copy = complete[0][2].value<QSharedPointer<AbstractSessionConfiguration>>();
    const auto* configuration = dynamic_cast<const LoginRegistrationConfiguration2*>(copy.data());
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(configuration->offlineKey(), "key-1");
    EXPECT_EQ(configuration->idToken(), "id-token");
    EXPECT_TRUE(log.anyContains(QStringLiteral("Primary offline key was empty.")));
}

TEST_F(Sessions, AnswerChecksOfTheConfigurationAndTheSession)
{
    {
        // A foreign configuration: an error line and no answer.
        RestTest::LogRecorder log;
        QSignalSpy complete(service(), &SessionService::beginSessionComplete);
        SessionService::beginSessionAsync([] { return RecordingSession::create(); }, AbstractSessionConfiguration());
        EXPECT_EQ(complete.count(), 0);
        EXPECT_EQ(log.messages(LogError),
                  QStringList({QStringLiteral("session configuration is empty"), QStringLiteral("mCurrentSession is empty")}));
    }
    {
        // A login configuration from a session of another kind: reported, and still answered.
        RestTest::LogRecorder log;
        QSignalSpy complete(service(), &SessionService::beginSessionComplete);
        const SessionRef session = RecordingSession::create(SessionError(), true);
        SessionService::beginSessionAsync([session] { return session; }, AbstractSessionConfiguration());
        ASSERT_EQ(complete.count(), 1);
        EXPECT_EQ(complete[0][1].value<SessionRef>(), session);
        EXPECT_EQ(log.messages(LogError), QStringList(QStringLiteral("mCurrentSession is empty")));
    }
}

TEST_F(Sessions, EndAnswersAndDropsTheSession)
{
    const SessionRef session = RecordingSession::create(SessionError(), true);
    SessionService::beginSessionAsync([session] { return session; }, AbstractSessionConfiguration());
    QSignalSpy ended(service(), &SessionService::endSessionComplete);
    SessionService::endSessionAsync(session);
    EXPECT_FALSE(SessionService::currentSession());
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended[0][1].value<SessionRef>(), session);

    RestTest::LogRecorder log;
    SessionService::endSessionAsync(SessionRef());
    EXPECT_EQ(log.messages(LogError).size(), 1);
    EXPECT_EQ(ended.count(), 1);
}

TEST_F(Sessions, LoginShellEndsWithoutTokens)
{
    const SessionRef session = OnlineLoginSession::create();
    SessionService::beginSessionAsync([session] { return session; }, AbstractSessionConfiguration());
    QSignalSpy ended(service(), &SessionService::endSessionComplete);
    SessionService::endSessionAsync(session);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(SessionService::accessToken(session).isEmpty());
    EXPECT_TRUE(SessionService::refreshToken(session).isEmpty());
    EXPECT_EQ(SessionService::connectionField(session, Connection::USER_ADM_IS_MANUAL_OFFLINE),
              Connection::ConnectionStatusOff);
    EXPECT_EQ(SessionService::connectionField(session, Connection::USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED),
              Connection::ConnectionStatusOff);
}

TEST_F(Sessions, ValidityIsBeingTheCurrentSession)
{
    const SessionRef current = RecordingSession::create(SessionError(), true);
    SessionService::beginSessionAsync([current] { return current; }, AbstractSessionConfiguration());
    const SessionRef other = RecordingSession::create();
    EXPECT_TRUE(SessionService::isValidSession(current));
    EXPECT_FALSE(SessionService::isValidSession(other));
    EXPECT_FALSE(SessionService::isValidSession(SessionRef()));

    service()->renewAccessTokenAsync(other);
    service()->renewAccessTokenAsync(current);
    EXPECT_EQ(static_cast<RecordingSession*>(other.data())->renewals, 0);
    EXPECT_EQ(static_cast<RecordingSession*>(current.data())->renewals, 1);

    RestTest::LogRecorder log;
    SessionService::updateSessionAsync(other, LoginRegistrationConfiguration2());
    SessionService::updateSessionAsync(current, LoginRegistrationConfiguration2());
    EXPECT_EQ(log.messages(LogEvent), QStringList(QStringLiteral("Calling updateSessionAsync with empty session")));
}

TEST_F(Sessions, AccessorsForNullOtherAndLoginSessions)
{
    const SessionRef none;
    const SessionRef other = RecordingSession::create();
    const SessionRef fresh = LoginRegistrationSession::create();
    const SessionRef online = OnlineLoginSession::create(QStringLiteral("acc"), QStringLiteral("ref"));
    struct Case {
        const char* what;
        SessionRef session;
        int previouslyOnline;
        AuthenticationState state;
        QString user, accessToken;
        bool isOnline;
        Connection::ConnectionStatus field5;
    } cases[] = {
        {"null", none, 0, NotAuthenticated, QString(), QString(), false, Connection::ConnectionStatusUnknown},
        {"other", other, 0, NotAuthenticated, QString(), QString(), false, Connection::ConnectionStatusUnknown},
        {"fresh login", fresh, -1, NotAuthenticated, QStringLiteral("0"), QString(), false,
         Connection::ConnectionStatusUnknown},
        {"online login", online, -1, Authenticated, QString::number(OnlineLoginSession::kUserId), QStringLiteral("acc"),
         true, Connection::ConnectionStatusOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SessionService::previouslyOnline(c.session), c.previouslyOnline);
        EXPECT_EQ(SessionService::authenticationState(c.session), c.state);
        EXPECT_EQ(SessionService::corvaneUser(c.session), c.user);
        EXPECT_EQ(SessionService::accessToken(c.session).token(), c.accessToken);
        EXPECT_EQ(SessionService::isOnline(c.session), c.isOnline);
        EXPECT_EQ(SessionService::connectionField(c.session, Connection::USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED),
                  c.field5);
        EXPECT_EQ(SessionService::connectionField(c.session, Connection::GLOB_OPR_IS_COMPUTER_AWAKE),
                  Connection::ConnectionStatusUnknown);
        EXPECT_TRUE(SessionService::loginTime(c.session).isNull());
        SessionService::setPreviouslyOnline(c.session, true);
        EXPECT_EQ(SessionService::previouslyOnline(c.session), c.previouslyOnline == 0 ? 0 : 1);
    }
    EXPECT_EQ(SessionService::corvanePersona(online), QString::number(OnlineLoginSession::kPersonaId));
    EXPECT_EQ(SessionService::refreshToken(online).token(), "ref");

    QSignalSpy email(service(), &SessionService::userEmailUpdated);
    QSignalSpy id(service(), &SessionService::userVelmarIdUpdated);
    service()->updateCurrentUserEmail(other, QStringLiteral("x@y"));
    service()->updateCurrentUserEmail(online, QStringLiteral("me@example.test"));
    service()->updateCurrentUserVelmarId(online, QStringLiteral("velmar-id"));
    EXPECT_EQ(email.count(), 1);
    EXPECT_EQ(id.count(), 1);
    const auto* login = static_cast<LoginRegistrationSession*>(online.data());
    EXPECT_EQ(login->authentication2Info().user.email, "me@example.test");
    EXPECT_EQ(login->authentication2Info().user.yarroId, "velmar-id");
}

TEST_F(Sessions, ChoosingOfflineReachesTheLoginSession)
{
    const SessionRef online = OnlineLoginSession::create();
    SessionService::setManualOfflineFlag(online, true);
    EXPECT_EQ(SessionService::connectionField(online, Connection::USER_ADM_IS_MANUAL_OFFLINE),
              Connection::ConnectionStatusOn);
    auto* login = static_cast<LoginRegistrationSession*>(online.data());
    // Offline by choice: the access token goes, the refresh token stays.
    EXPECT_TRUE(login->accessToken().isEmpty());
    EXPECT_FALSE(login->refreshToken().isEmpty());
    EXPECT_TRUE(login->canRefreshToken() == false);
}
