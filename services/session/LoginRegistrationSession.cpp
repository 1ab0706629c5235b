#include "services/session/LoginRegistrationSession.h"

#include "services/connection/ConnectionStatesService.h"
#include "services/log/Logger.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/rest/NetworkAccessManagerFactory.h"
#include "services/rest/NetworkCookieJar.h"
#include "services/rest/RestAuthenticationFailureNotifier.h"
#include "services/session/OfflineLoginCache.h"

namespace Velmar {
namespace Services {
namespace Session {

SessionRef LoginRegistrationSession::create()
{
    auto* created = new LoginRegistrationSession;
    SessionRef session(created);
    created->setSelf(session);
    return session;
}

LoginRegistrationSession::LoginRegistrationSession()
{
    registerSessionMetaTypes();
    mRenewalTimer.setSingleShot(true);
    if (Network::GlobalConnectionStateMonitor* monitor = Network::GlobalConnectionStateMonitor::instance())
        connect(monitor, &Network::GlobalConnectionStateMonitor::connectionStateChanged, this,
                &LoginRegistrationSession::onClientConnectionStateChanged);
    connect(&mRenewalTimer, &QTimer::timeout, this, &LoginRegistrationSession::onRenewalTimerTimeout);
}

LoginRegistrationSession::~LoginRegistrationSession() = default;

void LoginRegistrationSession::notAvailable(const char* operation)
{
    LOG_ERROR << "LoginRegistrationSession::" << operation << ": signing in is not available in this program";
}

// ---- start and end ----

void LoginRegistrationSession::beginAsync(const AbstractSessionConfiguration& configuration)
{
    const auto* login = dynamic_cast<const LoginRegistrationConfiguration2*>(&configuration);
    if (!login)
        return;
    mConfiguration = *login;
    mPendingIdToken = login->idToken();
    mOfflineKey = login->offlineKey();
    mBackupOfflineKey = login->backupOfflineKey();
    notAvailable("beginAsync");
    emit beginFinished(SessionError(restErrorUnknown), self());
}

void LoginRegistrationSession::endAsync()
{
    mRenewalTimer.stop();
    mTokenRequestTimer.stop();
    disconnectSetCookie();
    disconnectAuthenticationError();
    mManualOfflineStatus = Connection::ConnectionStatusOff;
    mSingleLoginCheckStatus = Connection::ConnectionStatusOff;
    mAuthentication.clear();
    mAuthentication.tokens.refreshToken.clear();
    emit endFinished(SessionError(), self());
}

const AbstractSessionConfiguration& LoginRegistrationSession::configuration() const
{
    return mConfiguration;
}

void LoginRegistrationSession::onBeginFinished() {}

void LoginRegistrationSession::onEndFinished()
{
    emit endFinished(SessionError(), self());
}

// ---- accessors ----

AuthenticationState LoginRegistrationSession::authenticationState() const
{
    return mAuthentication.tokens.accessToken.isEmpty() ? NotAuthenticated : Authenticated;
}

AccessToken LoginRegistrationSession::accessToken() const
{
    return AccessToken(mAuthentication.tokens.accessToken);
}

RefreshToken LoginRegistrationSession::refreshToken() const
{
    return RefreshToken(mAuthentication.tokens.refreshToken);
}

Connection::ConnectionStatus LoginRegistrationSession::connectionField(Connection::ConnectionStateField field) const
{
    switch (field) {
    case Connection::USER_ADM_IS_MANUAL_OFFLINE:
        return mManualOfflineStatus;
    case Connection::USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED:
        return mSingleLoginCheckStatus;
    default:
        return Connection::ConnectionStatusUnknown;
    }
}

bool LoginRegistrationSession::isOnline() const
{
    return !mAuthentication.tokens.accessToken.isEmpty() && mSingleLoginCheckStatus == Connection::ConnectionStatusOn
           && mManualOfflineStatus == Connection::ConnectionStatusOff;
}

bool LoginRegistrationSession::canRefreshToken() const
{
    return Connection::ConnectionStatesService::isGlobalStateOnline(false)
           && mManualOfflineStatus != Connection::ConnectionStatusOn;
}

void LoginRegistrationSession::disconnectAuthenticationError()
{
    if (RestAuthenticationFailureNotifier* notifier = RestAuthenticationFailureNotifier::instance())
        disconnect(notifier, &RestAuthenticationFailureNotifier::authenticationError, this,
                   &LoginRegistrationSession::onRestAuthenticationFailed);
}

void LoginRegistrationSession::disconnectSetCookie()
{
    NetworkAccessManagerFactory* factory = NetworkAccessManagerFactory::instance();
    if (NetworkCookieJar* jar = factory ? factory->sharedCookieJar() : nullptr)
        disconnect(jar, &NetworkCookieJar::setCookie, this, &LoginRegistrationSession::onSetCookie);
}

// ---- offline login ----

SessionError LoginRegistrationSession::attemptLoginViaOfflineCache()
{
    // 1.
    const QString primaryKey = mOfflineKey;
    const SessionError result;

    // 2., 3.
    QString user = offlineLoginUserForKey(mOfflineKey).toLower();
    if (user.isEmpty()) {
        LOG_WARNING << "Primary offline key was empty.";
        user = offlineLoginUserForKey(mBackupOfflineKey).toLower();
        if (mBackupOfflineKey.isEmpty())
            LOG_ERROR << "Backup offline key was empty";
        if (user.isEmpty())
            LOG_ERROR << "empty id";
        mOfflineKey = mBackupOfflineKey;
    }

    // 4.-6.
    mAuthentication.clear();
    if (!retrieveOfflineLoginInfo(user, mOfflineKey.toUtf8(), mAuthentication))
        return SessionError(restErrorSessionOfflineAuthFailed); // (1401, 5)

    // 7.
    mOfflineKey = primaryKey;
    if (!storeOfflineLoginInfo(mOfflineKey.toUtf8(), mAuthentication))
        LOG_ERROR << "Offline Login: Unable to re-encrypt offline cache";
    return result;
}

// ---- not available yet ----

void LoginRegistrationSession::renewAccessToken()
{
    notAvailable("renewAccessToken");
}

void LoginRegistrationSession::updateAsync(const AbstractSessionConfiguration&)
{
    notAvailable("updateAsync");
}

void LoginRegistrationSession::renewSidCookie()
{
    notAvailable("renewSidCookie");
}

void LoginRegistrationSession::refreshVelmarId(UserResponse*)
{
    notAvailable("refreshVelmarId");
}

void LoginRegistrationSession::connectAuthenticationError()
{
    notAvailable("connectAuthenticationError");
}

void LoginRegistrationSession::connectSetCookie()
{
    notAvailable("connectSetCookie");
}

void LoginRegistrationSession::setConnectionField(Connection::ConnectionStateField, Connection::ConnectionStatus)
{
    notAvailable("setConnectionField");
}

void LoginRegistrationSession::loginComplete(SessionError)
{
    notAvailable("loginComplete");
}

void LoginRegistrationSession::onTokensRetrieved()
{
    notAvailable("onTokensRetrieved");
}

void LoginRegistrationSession::onUserPidRetrieved()
{
    notAvailable("onUserPidRetrieved");
}

void LoginRegistrationSession::onUserNameRetrieved()
{
    notAvailable("onUserNameRetrieved");
}

void LoginRegistrationSession::onTokensRetrievedError(restError)
{
    notAvailable("onTokensRetrievedError");
}

void LoginRegistrationSession::onClientConnectionStateChanged(Connection::ConnectionStateField) {}

void LoginRegistrationSession::onRestAuthenticationFailed(restError)
{
    notAvailable("onRestAuthenticationFailed");
}

void LoginRegistrationSession::onRenewalTimerTimeout()
{
    notAvailable("onRenewalTimerTimeout");
}

void LoginRegistrationSession::onExtendTokensResponse()
{
    notAvailable("onExtendTokensResponse");
}

void LoginRegistrationSession::onExtendSidCookieResponse()
{
    notAvailable("onExtendSidCookieResponse");
}

void LoginRegistrationSession::onPersonasRetrieved()
{
    notAvailable("onPersonasRetrieved");
}

void LoginRegistrationSession::onAppSettingsRetrieved()
{
    notAvailable("onAppSettingsRetrieved");
}

void LoginRegistrationSession::onSetCookie(QString)
{
    notAvailable("onSetCookie");
}

} // namespace Session
} // namespace Services
} // namespace Velmar
