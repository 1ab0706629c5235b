#include "services/connection/ConnectionStatesService.h"

#include "services/log/Logger.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/session/SessionService.h"

#include <QTimer>

namespace Velmar {
namespace Services {
namespace Connection {

using Network::GlobalConnectionStateMonitor;
using Session::SessionService;

const QString ConnectionStatesService::SERVICE_DATA_KEY = QStringLiteral("ConnectionStatesService");

namespace {

ConnectionStatesService* sInstance = nullptr;

bool isSet(ConnectionStatus status)
{
    return status == ConnectionStatusOn;
}

} // namespace

ConnectionStatesService::ConnectionStatesService()
{
    if (GlobalConnectionStateMonitor* monitor = GlobalConnectionStateMonitor::instance()) {
        LOG_EVENT << "connecting global connectionStateChanged";
        connect(monitor, &GlobalConnectionStateMonitor::connectionStateChanged, this,
                &ConnectionStatesService::onGlobalConnectionStateChanged);
    }
    if (SessionService* sessions = SessionService::instance()) {
        connect(sessions, &SessionService::authenticationStateChanged, this,
                &ConnectionStatesService::onAuthenticationStateChanged);
        connect(sessions, &SessionService::userOnlineAllChecksCompleted, this,
                &ConnectionStatesService::onUserOnlineAllChecksCompleted);
        connect(sessions, &SessionService::endSessionComplete, this, &ConnectionStatesService::onEndSessionComplete);
    }
}

ConnectionStatesService::~ConnectionStatesService() = default;

void ConnectionStatesService::init()
{
    Session::registerSessionMetaTypes();
    if (!sInstance)
        sInstance = new ConnectionStatesService;
}

ConnectionStatesService* ConnectionStatesService::instance()
{
    return sInstance;
}

void ConnectionStatesService::release()
{
    ConnectionStatesService* service = sInstance;
    sInstance = nullptr;
    delete service;
}

// ---- static queries ----

ConnectionStatus ConnectionStatesService::connectionField(ConnectionStateField field, Session::SessionRef session)
{
    if (field < GLOB_ADM_IS_REQUIRED_UPDATE_PENDING || field > USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED)
        return ConnectionStatusUnknown;
    if (field == USER_ADM_IS_MANUAL_OFFLINE || field == USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED)
        return session ? SessionService::connectionField(session, field) : ConnectionStatusUnknown;
    return GlobalConnectionStateMonitor::connectionField(field);
}

bool ConnectionStatesService::isGlobalStateOnline(bool ignoreRequiredUpdate)
{
    return GlobalConnectionStateMonitor::isOnline(ignoreRequiredUpdate);
}

bool ConnectionStatesService::isUserOnline(Session::SessionRef session)
{
    return isGlobalStateOnline(false) && session && SessionService::isOnline(session);
}

bool ConnectionStatesService::canGoOnline(Session::SessionRef session)
{
    return isGlobalStateOnline(false) && session
           && (isSet(connectionField(USER_ADM_IS_MANUAL_OFFLINE, session))
               || connectionField(USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED, session) == ConnectionStatusOff);
}

Session::AuthenticationState ConnectionStatesService::authenticationState(Session::SessionRef session)
{
    return SessionService::authenticationState(session);
}

bool ConnectionStatesService::isAuthenticated(Session::SessionRef session)
{
    return authenticationState(session) == Session::Authenticated;
}

bool ConnectionStatesService::isRequiredUpdatePending()
{
    return isSet(connectionField(GLOB_ADM_IS_REQUIRED_UPDATE_PENDING));
}

bool ConnectionStatesService::isSimulateIsInternetReachableSet()
{
    return connectionField(GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE) != ConnectionStatusOff;
}

bool ConnectionStatesService::isUserManualOfflineFlagSet(Session::SessionRef session)
{
    return isSet(connectionField(USER_ADM_IS_MANUAL_OFFLINE, session));
}

bool ConnectionStatesService::isSingleLoginCheckCompleted()
{
    // Without a session the field has no value; the current session is the one that has it.
    return isSet(connectionField(USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED, SessionService::currentSession()));
}

// ---- reactions ----

void ConnectionStatesService::onGlobalConnectionStateChanged(ConnectionStateField field)
{
    // 1.
    const bool online = isGlobalStateOnline(false);
    LOG_EVENT << "onGlobalConnectionStateChanged: " << (online ? "true" : "false");
    // 2. An offline state is announced once, by the change that caused it.
    if (!online) {
        const bool pending = isSet(connectionField(GLOB_ADM_IS_REQUIRED_UPDATE_PENDING));
        const bool asleep = !isSet(connectionField(GLOB_OPR_IS_COMPUTER_AWAKE));
        const bool unreachable = !(isSet(connectionField(GLOB_OPR_IS_INTERNET_REACHABLE))
                                   && isSet(connectionField(GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE)));
        bool matters = true;
        switch (field) {
        case GLOB_ADM_IS_REQUIRED_UPDATE_PENDING:
            matters = !asleep && !unreachable;
            break;
        case GLOB_OPR_IS_COMPUTER_AWAKE:
            matters = !pending && !unreachable;
            break;
        case GLOB_OPR_IS_INTERNET_REACHABLE:
        case GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE:
            matters = !pending && !asleep;
            break;
        default:
            break;
        }
        if (!matters)
            return;
    }
    // 3.
    if (!recovering)
        emit globalConnectionStateChanged(online);
    // 4.
    if (online)
        emit nowOnlineGlobal();
    else
        emit nowOfflineGlobal();
}

void ConnectionStatesService::onAuthenticationStateChanged(Session::AuthenticationState state,
                                                           Session::SessionRef session)
{
    if (!session)
        return;
    // 1.
    LOG_EVENT << "onAuthenticationStateChanged: " << static_cast<int>(state);
    if (state == Session::NotAuthenticated) {
        // 2.
        emit authenticationRequired();
    } else if (state == Session::Authenticated) {
        // 3. A user offline by choice gets no recovery period.
        emit reAuthenticated();
        if (SessionService::connectionField(session, USER_ADM_IS_MANUAL_OFFLINE) == ConnectionStatusOff) {
            recovering = true;
            // A coarse timer could end the period up to 5 % early.
            QTimer::singleShot(recoveryPeriodMs, Qt::PreciseTimer, this, &ConnectionStatesService::onRecoveryPeriodEnded);
            emit nowRecovering();
        }
    } else {
        // 4.
        SessionService::setPreviouslyOnline(session, false);
        emit userConnectionStateChanged(false, session);
        emit nowOfflineUser();
    }
}

void ConnectionStatesService::onUserOnlineAllChecksCompleted(bool online, Session::SessionRef session)
{
    // 1.
    if (!session) {
        LOG_EVENT << "onUserOnlineAllChecksCompleted: session is NULL";
        return;
    }
    // 2.
    LOG_EVENT << "onUserOnlineAllChecksCompleted: " << (online ? "true" : "false");
    // 3.
    const int previously = SessionService::previouslyOnline(session);
    if (previously != -1 && previously == (online ? 1 : 0))
        return;
    SessionService::setPreviouslyOnline(session, online);
    emit userConnectionStateChanged(online, session);
    if (online)
        emit nowOnlineUser();
    else
        emit nowOfflineUser();
}

void ConnectionStatesService::onBeginSessionComplete(Session::SessionError, Session::SessionRef) {}

void ConnectionStatesService::onEndSessionComplete(Session::SessionError, Session::SessionRef session)
{
    recovering = false;
    emit userConnectionStateChanged(false, session);
}

void ConnectionStatesService::onRecoveryPeriodEnded()
{
    recovering = false;
}

} // namespace Connection
} // namespace Services
} // namespace Velmar
