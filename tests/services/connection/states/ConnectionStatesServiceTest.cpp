// The connection states service: the static queries over monitor and session, and the signals
// the service object derives from global changes, authentication and the online checks.

#include "ConnectionTestSupport.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/session/SessionService.h"
#include "helpers/OnlineLoginSession.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Velmar::Services;
using namespace Velmar::Services::Connection;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using Session::SessionRef;
using Session::SessionService;
using VelmarTest::OnlineLoginSession;

namespace {

class States : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareMachine();
        setConnectivity("0x40");
    }
    void TearDown() override
    {
        ConnectionStatesService::release();
        SessionService::release();
        Monitor::release();
        clearConnectivityFiles();
    }
};

// The service's signals while the recorder lives.
struct Signals {
    explicit Signals(ConnectionStatesService* service)
        : global(service, &ConnectionStatesService::globalConnectionStateChanged),
          onlineGlobal(service, &ConnectionStatesService::nowOnlineGlobal),
          offlineGlobal(service, &ConnectionStatesService::nowOfflineGlobal),
          authenticationRequired(service, &ConnectionStatesService::authenticationRequired),
          reAuthenticated(service, &ConnectionStatesService::reAuthenticated),
          recovering(service, &ConnectionStatesService::nowRecovering),
          user(service, &ConnectionStatesService::userConnectionStateChanged),
          onlineUser(service, &ConnectionStatesService::nowOnlineUser),
          offlineUser(service, &ConnectionStatesService::nowOfflineUser)
    {
    }
    QSignalSpy global, onlineGlobal, offlineGlobal, authenticationRequired, reAuthenticated, recovering, user,
        onlineUser, offlineUser;
};

ConnectionStatesService* startService()
{
    Monitor::init();
    SessionService::init();
    ConnectionStatesService::init();
    return ConnectionStatesService::instance();
}

} // namespace

TEST_F(States, StaticQueriesOverMonitorAndSession)
{
    struct Case {
        const char* what;
        bool monitor;
        int session; // 0 null, 1 not a login session, 2 online login session
        bool globalOnline, userOnline, authenticated;
        ConnectionStatus field4, field5, field0;
    } cases[] = {
        {"no monitor, no session", false, 0, false, false, false, ConnectionStatusUnknown, ConnectionStatusUnknown, ConnectionStatusOff},
        {"no monitor, other session", false, 1, false, false, false, ConnectionStatusUnknown, ConnectionStatusUnknown, ConnectionStatusOff},
        {"no monitor, online session", false, 2, false, false, true, ConnectionStatusOff, ConnectionStatusOn, ConnectionStatusOff},
        {"monitor, no session", true, 0, true, false, false, ConnectionStatusUnknown, ConnectionStatusUnknown, ConnectionStatusOff},
        {"monitor, other session", true, 1, true, false, false, ConnectionStatusUnknown, ConnectionStatusUnknown, ConnectionStatusOff},
        {"monitor, online session", true, 2, true, true, true, ConnectionStatusOff, ConnectionStatusOn, ConnectionStatusOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.monitor)
            Monitor::init();
        const SessionRef session = c.session == 0   ? SessionRef()
                                   : c.session == 1 ? RecordingSession::create()
                                                    : OnlineLoginSession::create();
        EXPECT_EQ(ConnectionStatesService::isGlobalStateOnline(false), c.globalOnline);
        EXPECT_EQ(ConnectionStatesService::isUserOnline(session), c.userOnline);
        EXPECT_EQ(ConnectionStatesService::isAuthenticated(session), c.authenticated);
        EXPECT_EQ(ConnectionStatesService::connectionField(USER_ADM_IS_MANUAL_OFFLINE, session), c.field4);
        EXPECT_EQ(ConnectionStatesService::connectionField(USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED, session), c.field5);
        EXPECT_EQ(ConnectionStatesService::connectionField(GLOB_ADM_IS_REQUIRED_UPDATE_PENDING, session), c.field0);
        EXPECT_EQ(ConnectionStatesService::connectionField(GLOB_OPR_IS_COMPUTER_AWAKE, session),
                  c.monitor ? ConnectionStatusOn : ConnectionStatusOff);
        EXPECT_EQ(ConnectionStatesService::connectionField(static_cast<ConnectionStateField>(6), session),
                  ConnectionStatusUnknown);
        EXPECT_EQ(ConnectionStatesService::connectionField(static_cast<ConnectionStateField>(-1), session),
                  ConnectionStatusUnknown);
        EXPECT_FALSE(ConnectionStatesService::isUserManualOfflineFlagSet(session));
        EXPECT_FALSE(ConnectionStatesService::isRequiredUpdatePending());
        EXPECT_EQ(ConnectionStatesService::isSimulateIsInternetReachableSet(), c.monitor);
        // Online sessions cannot go online again; the others lack a login session's fields.
        EXPECT_FALSE(ConnectionStatesService::canGoOnline(session));
        Monitor::release();
    }
}

TEST_F(States, CanGoOnlineAndUserOnlineFollowTheSessionFields)
{
    Monitor::init();
    const SessionRef session = OnlineLoginSession::create();
    auto* online = static_cast<OnlineLoginSession*>(session.data());
    online->setManualOffline(true);
    EXPECT_TRUE(ConnectionStatesService::canGoOnline(session));
    EXPECT_FALSE(ConnectionStatesService::isUserOnline(session));
    EXPECT_TRUE(ConnectionStatesService::isUserManualOfflineFlagSet(session));
    online->setManualOffline(false);
    online->setSingleLoginCheckCompleted(false);
    EXPECT_TRUE(ConnectionStatesService::canGoOnline(session));
    online->setSingleLoginCheckCompleted(true);
    online->setAccessToken(QString());
    EXPECT_FALSE(ConnectionStatesService::isUserOnline(session));
    EXPECT_FALSE(ConnectionStatesService::isAuthenticated(session));
    online->setAccessToken(QStringLiteral("t"));
    // A pending update keeps the user offline too.
    Monitor::setUpdatePending(true);
    EXPECT_FALSE(ConnectionStatesService::isUserOnline(session));
    EXPECT_FALSE(ConnectionStatesService::canGoOnline(session));
    EXPECT_TRUE(ConnectionStatesService::isRequiredUpdatePending());
    EXPECT_TRUE(ConnectionStatesService::isGlobalStateOnline(true));
}

TEST_F(States, SingleLoginCheckAsksTheCurrentSession)
{
    SessionService::init();
    EXPECT_FALSE(ConnectionStatesService::isSingleLoginCheckCompleted());
    // A login session ignores a start with another configuration, and stays current.
    SessionService::beginSessionAsync([] { return OnlineLoginSession::create(); },
                                      Session::AbstractSessionConfiguration());
    ASSERT_TRUE(SessionService::currentSession());
    EXPECT_TRUE(ConnectionStatesService::isSingleLoginCheckCompleted());
    SessionService::beginSessionAsync([] { return RecordingSession::create(); }, Session::AbstractSessionConfiguration());
    EXPECT_FALSE(ConnectionStatesService::isSingleLoginCheckCompleted());
}

TEST_F(States, SleepAnnouncesOfflineOnceAndTheNextReportOnline)
{
    Signals s(startService());
    Monitor::setComputerAwake(false);
    EXPECT_EQ(s.global.count(), 1);
    EXPECT_FALSE(s.global.takeFirst()[0].toBool());
    EXPECT_EQ(s.offlineGlobal.count(), 1);
    // Waking resets reachability: still offline, and the wake itself is not the cause.
    Monitor::setComputerAwake(true);
    EXPECT_EQ(s.global.count(), 0);
    EXPECT_EQ(s.offlineGlobal.count(), 1);
    Monitor::pollInternetReachability();
    ASSERT_EQ(s.global.count(), 1);
    EXPECT_TRUE(s.global.takeFirst()[0].toBool());
    EXPECT_EQ(s.onlineGlobal.count(), 1);
}

TEST_F(States, UpdateFlagWhileUnreachableIsSilentAndClearingItAnnouncesOnline)
{
    Signals s(startService());
    setConnectivity("0");
    Monitor::pollInternetReachability();
    EXPECT_EQ(s.offlineGlobal.count(), 1);
    Monitor::setUpdatePending(true);
    Monitor::setUpdatePending(false);
    EXPECT_EQ(s.global.count(), 1);
    EXPECT_EQ(s.offlineGlobal.count(), 1);

    setConnectivity("0x40");
    Monitor::setUpdatePending(true);
    Monitor::pollInternetReachability();
    EXPECT_EQ(s.global.count(), 1); // the reachability change while an update is pending
    Monitor::setUpdatePending(false);
    ASSERT_EQ(s.global.count(), 2);
    EXPECT_TRUE(s.global.last()[0].toBool());
    EXPECT_EQ(s.onlineGlobal.count(), 1);
}

TEST_F(States, ReAuthenticationRecoversForFiveSeconds)
{
    Signals s(startService());
    const SessionRef session = OnlineLoginSession::create();
    emit SessionService::instance()->authenticationStateChanged(Session::Authenticated, session);
    EXPECT_EQ(s.reAuthenticated.count(), 1);
    EXPECT_EQ(s.recovering.count(), 1);
    QElapsedTimer elapsed;
    elapsed.start();
    Monitor::setSimulateIsInternetReachable(false);
    Monitor::setSimulateIsInternetReachable(true);
    EXPECT_EQ(s.global.count(), 0);
    EXPECT_EQ(s.offlineGlobal.count(), 1);
    EXPECT_EQ(s.onlineGlobal.count(), 1);

    // Waits out the period: the next change is announced again.
    ASSERT_TRUE(waitUntil(
        [&] {
            Monitor::setSimulateIsInternetReachable(false);
            Monitor::setSimulateIsInternetReachable(true);
            return s.global.count() > 0;
        },
        7000));
    EXPECT_GE(elapsed.elapsed(), 4900);
}

TEST_F(States, SessionEndStopsRecoveryEarly)
{
    Signals s(startService());
    const SessionRef session = OnlineLoginSession::create();
    emit SessionService::instance()->authenticationStateChanged(Session::Authenticated, session);
    emit SessionService::instance()->endSessionComplete(Session::SessionError(), session);
    ASSERT_EQ(s.user.count(), 1);
    EXPECT_FALSE(s.user[0][0].toBool());
    Monitor::setSimulateIsInternetReachable(false);
    EXPECT_EQ(s.global.count(), 1);
}

TEST_F(States, AuthenticationChanges)
{
    Signals s(startService());
    const SessionRef session = OnlineLoginSession::create();
    auto* online = static_cast<OnlineLoginSession*>(session.data());

    // A user offline by choice gets no recovery period.
    online->setManualOffline(true);
    emit SessionService::instance()->authenticationStateChanged(Session::Authenticated, session);
    EXPECT_EQ(s.reAuthenticated.count(), 1);
    EXPECT_EQ(s.recovering.count(), 0);

    emit SessionService::instance()->authenticationStateChanged(Session::NotAuthenticated, session);
    EXPECT_EQ(s.authenticationRequired.count(), 1);

    online->setPreviouslyOnline(true);
    emit SessionService::instance()->authenticationStateChanged(Session::AuthenticationLost, session);
    EXPECT_EQ(s.user.count(), 1);
    EXPECT_EQ(s.offlineUser.count(), 1);
    EXPECT_EQ(online->previouslyOnline(), 0);

    // Without a session nothing happens.
    emit SessionService::instance()->authenticationStateChanged(Session::NotAuthenticated, SessionRef());
    EXPECT_EQ(s.authenticationRequired.count(), 1);
}

TEST_F(States, FirstChecksCompletedIsAnnouncedAndARepeatIsSilent)
{
    Signals s(startService());
    const SessionRef session = OnlineLoginSession::create();
    emit SessionService::instance()->userOnlineAllChecksCompleted(true, session);
    emit SessionService::instance()->userOnlineAllChecksCompleted(true, session);
    ASSERT_EQ(s.user.count(), 1);
    EXPECT_TRUE(s.user[0][0].toBool());
    EXPECT_EQ(s.onlineUser.count(), 1);
    emit SessionService::instance()->userOnlineAllChecksCompleted(false, session);
    EXPECT_EQ(s.offlineUser.count(), 1);
    emit SessionService::instance()->userOnlineAllChecksCompleted(false, SessionRef());
    EXPECT_EQ(s.user.count(), 2);
}
