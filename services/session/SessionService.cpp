#include "services/session/SessionService.h"

#include "services/log/Logger.h"
#include "services/rest/FerroServiceClient.h"
#include "services/rest/FerroUserResponses.h"
#include "services/session/LoginRegistrationConfiguration2.h"
#include "services/session/LoginRegistrationSession.h"

namespace Velmar {
namespace Services {
namespace Session {

namespace {

SessionService* sInstance = nullptr;

LoginRegistrationSession* asLogin(const SessionRef& session)
{
    return qobject_cast<LoginRegistrationSession*>(session.data());
}

} // namespace

SessionService::SessionService() = default;

SessionService::~SessionService() = default;

void SessionService::init()
{
    registerSessionMetaTypes();
    if (!sInstance)
        sInstance = new SessionService;
}

SessionService* SessionService::instance()
{
    return sInstance;
}

void SessionService::release()
{
    SessionService* service = sInstance;
    sInstance = nullptr;
    delete service;
}

SessionRef SessionService::currentSession()
{
    return sInstance ? sInstance->mCurrentSession : SessionRef();
}

bool SessionService::hasValidSession()
{
    return sInstance && sInstance->mCurrentSession;
}

bool SessionService::isValidSession(SessionRef session)
{
    return session && sInstance && sInstance->mCurrentSession == session;
}

// ---- starting, updating, ending ----

SessionRef SessionService::createSession(const SessionFactory& factory)
{
    SessionRef session = factory ? factory() : SessionRef();
    // A factory that makes nothing leaves the current session in place; a new one replaces it
    // without ending it.
    if (session)
        sInstance->mCurrentSession = session;
    return sInstance->mCurrentSession;
}

void SessionService::beginSession(const SessionFactory& factory, const AbstractSessionConfiguration& configuration,
                                  bool forwardAll)
{
    if (!sInstance) {
        LOG_ERROR << "session service is not initialised: no session started";
        return;
    }
    // 1.
    const SessionRef session = createSession(factory);
    if (!isValidSession(session))
        return;
    // 2. A session started again (a factory that made nothing) keeps its connections once.
    AbstractSession* started = session.data();
    connect(started, &AbstractSession::beginFinished, sInstance, &SessionService::onBeginFinished,
            Qt::UniqueConnection);
    if (forwardAll) {
        if (LoginRegistrationSession* login = asLogin(session)) {
            connect(login, &LoginRegistrationSession::tokensChanged, sInstance,
                    &SessionService::onSessionTokensChanged, Qt::UniqueConnection);
            connect(login, &LoginRegistrationSession::authenticationStateChanged, sInstance,
                    &SessionService::authenticationStateChanged, Qt::UniqueConnection);
            connect(login, &LoginRegistrationSession::userOnlineAllChecksCompleted, sInstance,
                    &SessionService::userOnlineAllChecksCompleted, Qt::UniqueConnection);
            connect(login, &LoginRegistrationSession::relogin, sInstance, &SessionService::relogin,
                    Qt::UniqueConnection);
            connect(login, &LoginRegistrationSession::sidRenewalRequestCompleted, sInstance,
                    &SessionService::sidRenewalResponse, Qt::UniqueConnection);
        }
    }
    started->beginAsync(configuration);
}

void SessionService::beginSessionAsync(SessionFactory factory, const AbstractSessionConfiguration& configuration)
{
    beginSession(factory, configuration, true);
}

void SessionService::beginSessionAsync2(SessionFactory factory, const AbstractSessionConfiguration& configuration)
{
    beginSession(factory, configuration, false);
}

void SessionService::endSessionAsync(SessionRef session)
{
    if (!session) {
        LOG_ERROR << "endSessionAsync called without a session";
        return;
    }
    if (sInstance)
        connect(session.data(), &AbstractSession::endFinished, sInstance, &SessionService::onEndFinished,
                Qt::UniqueConnection);
    session->endAsync();
}

void SessionService::updateSessionAsync(SessionRef session, const AbstractSessionConfiguration& configuration)
{
    if (!isValidSession(session))
        return;
    if (LoginRegistrationSession* login = asLogin(session))
        login->updateAsync(configuration);
    else
        LOG_EVENT << "Calling updateSessionAsync with empty session";
}

void SessionService::renewAccessTokenAsync(SessionRef session)
{
    if (isValidSession(session))
        session->renewAccessToken();
}

void SessionService::renewSid(SessionRef session)
{
    if (LoginRegistrationSession* login = asLogin(session))
        login->renewSidCookie();
}

void SessionService::refreshVelmarIdFromServerAsync(SessionRef session)
{
    UserResponse* response = FerroServiceClient::user(session);
    if (!response || !sInstance)
        return;
    connect(response, &HttpServiceResponse::finished, sInstance, &SessionService::onRefreshVelmarIdReply);
}

void SessionService::updateCurrentUserEmail(SessionRef session, const QString& email)
{
    LoginRegistrationSession* login = asLogin(session);
    if (!login)
        return;
    login->mAuthentication.user.email = email;
    emit userEmailUpdated(email, session);
}

void SessionService::updateCurrentUserVelmarId(SessionRef session, const QString& id)
{
    LoginRegistrationSession* login = asLogin(session);
    if (!login)
        return;
    login->mAuthentication.user.yarroId = id;
    emit userVelmarIdUpdated(id, session);
}

// ---- answers of the session ----

void SessionService::onBeginFinished(SessionError error, SessionRef)
{
    // 1. The configuration is copied before the session may go with the current reference.
    const auto* signalling = qobject_cast<AbstractSession*>(sender());
    const auto* configuration =
        signalling ? dynamic_cast<const LoginRegistrationConfiguration2*>(&signalling->configuration()) : nullptr;
    QSharedPointer<AbstractSessionConfiguration> copy;
    if (configuration)
        copy.reset(new LoginRegistrationConfiguration2(*configuration));
    else
        LOG_ERROR << "session configuration is empty";
    // 2.
    if (error.errorCode() != ErrorCodeSuccess)
        mCurrentSession.clear();
    else if (!asLogin(mCurrentSession))
        LOG_ERROR << "mCurrentSession is empty";
    // 3.
    if (copy)
        emit beginSessionComplete(error, mCurrentSession, copy);
}

void SessionService::onEndFinished(SessionError error, SessionRef session)
{
    mCurrentSession.clear();
    emit endSessionComplete(error, session);
}

void SessionService::onSessionTokensChanged(AccessToken accessToken, RefreshToken refreshToken, SessionError error)
{
    emit sessionTokensChanged(mCurrentSession, accessToken, refreshToken, error);
}

void SessionService::onRefreshVelmarIdReply()
{
    auto* response = dynamic_cast<UserResponse*>(sender());
    if (!response)
        return;
    if (response->error() == restErrorSuccess) {
        if (LoginRegistrationSession* login = asLogin(mCurrentSession)) {
            login->refreshVelmarId(response);
            emit userVelmarIdUpdated(response->user().yarroId, mCurrentSession);
        } else {
            LOG_EVENT << "response received after session has been cleared";
        }
    }
    response->deleteLater();
}

// ---- accessors ----

AccessToken SessionService::accessToken(SessionRef session)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login ? login->accessToken() : AccessToken();
}

RefreshToken SessionService::refreshToken(SessionRef session)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login ? login->refreshToken() : RefreshToken();
}

AuthenticationState SessionService::authenticationState(SessionRef session)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login ? login->authenticationState() : NotAuthenticated;
}

QString SessionService::corvaneUser(SessionRef session)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login ? login->corvaneUser() : QString();
}

QString SessionService::corvanePersona(SessionRef session)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login ? login->corvanePersona() : QString();
}

QDateTime SessionService::loginTime(SessionRef session)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login ? login->loginTime() : QDateTime();
}

QDateTime SessionService::wentOfflineTime(SessionRef session)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login ? login->wentOfflineTime() : QDateTime();
}

void SessionService::resetWentOfflineTime(SessionRef session)
{
    if (LoginRegistrationSession* login = asLogin(session))
        login->setWentOfflineTime(QDateTime());
}

int SessionService::previouslyOnline(SessionRef session)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login ? login->previouslyOnline() : 0;
}

void SessionService::setPreviouslyOnline(SessionRef session, bool online)
{
    if (LoginRegistrationSession* login = asLogin(session))
        login->setPreviouslyOnline(online);
}

bool SessionService::isOnline(SessionRef session)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login && login->isOnline();
}

Connection::ConnectionStatus SessionService::connectionField(SessionRef session, Connection::ConnectionStateField field)
{
    const LoginRegistrationSession* login = asLogin(session);
    return login ? login->connectionField(field) : Connection::ConnectionStatusUnknown;
}

void SessionService::setConnectionField(SessionRef session, Connection::ConnectionStateField field,
                                        Connection::ConnectionStatus status)
{
    if (LoginRegistrationSession* login = asLogin(session))
        login->setConnectionField(field, status);
}

void SessionService::setManualOfflineFlag(SessionRef session, bool offline)
{
    setConnectionField(session, Connection::USER_ADM_IS_MANUAL_OFFLINE,
                       offline ? Connection::ConnectionStatusOn : Connection::ConnectionStatusOff);
}

void SessionService::setSingleLoginCkCompletedFlag(SessionRef session, bool completed)
{
    setConnectionField(session, Connection::USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED,
                       completed ? Connection::ConnectionStatusOn : Connection::ConnectionStatusOff);
}

} // namespace Session
} // namespace Services
} // namespace Velmar
