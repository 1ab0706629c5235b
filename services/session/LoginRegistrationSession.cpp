#include "services/session/LoginRegistrationSession.h"

#include "services/connection/ConnectionStatesService.h"
#include "services/log/Logger.h"
#include "services/network/CdnResolveToLocalIpCheck.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/rest/NetworkAccessManagerFactory.h"
#include "services/rest/NetworkCookieJar.h"
#include "services/rest/RestAuthenticationFailureNotifier.h"
#include "services/session/OfflineLoginCache.h"
#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/rest/AuthPortalServiceClient.h"
#include "services/rest/FerroServiceClient.h"
#include "services/rest/FerroSettingsResponses.h"
#include "services/rest/FerroUserResponses.h"
#include "services/rest/IdentityPortalServiceClient.h"
#include "services/session/IdTokenClaims.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QMutex>
#include <mutex>
#include <QNetworkCookie>

#include <climits>
#include <cstdlib>

namespace Velmar {
namespace Services {
namespace Session {

namespace {

const int kRequestTimeoutMs = 30000;

// An outcome that no REST exchange produced: REST code 0.
SessionError sessionOnlyError(int sessionCode)
{
    SessionError error;
    error.overrideSessionErrorCode(ErrorCode(sessionCode));
    return error;
}

void notifyLogReg(const QString& text)
{
    GetTelemetryInterface()->Metric_ERROR_NOTIFY("LogReg", text.toUtf8().constData());
}

// What is left of a failed reply's body, for the log.
QString remainingBody(HttpServiceResponse* response)
{
    QNetworkReply* reply = response->reply();
    return reply ? QString::fromUtf8(reply->readAll()) : QString();
}

// The seams of the tests.
QMutex sSeamLock;
std::function<qint64()> sClock;
std::function<int(int)> sTimerInterval;
QList<qint64> sRequestedIntervals;

} // namespace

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

// ---- start and end ----

void LoginRegistrationSession::beginAsync(const AbstractSessionConfiguration& configuration)
{
    // 1.
    const auto* login = dynamic_cast<const LoginRegistrationConfiguration2*>(&configuration);
    if (!login)
        return;
    // 2.
    mConfiguration = *login;
    mPendingIdToken = login->idToken();
    mOfflineKey = login->offlineKey();
    mBackupOfflineKey = login->backupOfflineKey();
    for (const QString* secret : {&login->idToken(), &login->authorizationCode(), &login->offlineKey(),
                                  &login->backupOfflineKey()})
        Logger::AddStringToCensorList(*secret);

    const bool offlineStart = !login->hasAuthorizationCode() && login->hasOfflineKey();
    // 3.
    if (Connection::ConnectionStatesService::connectionField(Connection::GLOB_ADM_IS_REQUIRED_UPDATE_PENDING)
        == Connection::ConnectionStatusOn) {
        if (offlineStart)
            answerStart(attemptLoginViaOfflineCache());
        else if (login->hasAuthorizationCode())
            answerStart(sessionOnlyError(11));
        else
            answerStart(SessionError(restErrorAuthenticationCorvane));
        return;
    }
    // 4.
    if (offlineStart) {
        answerStart(attemptLoginViaOfflineCache());
    } else if (login->hasAuthorizationCode()) {
        mAuthorizationCode = login->authorizationCode();
        extractCid();
    } else {
        LOG_EVENT << "session: bad login configuration";
        answerStart(SessionError(restErrorAuthenticationCorvane));
    }
}

void LoginRegistrationSession::answerStart(SessionError error)
{
    emit beginFinished(error, self());
}

void LoginRegistrationSession::endAsync()
{
    mRenewalTimer.stop();
    mTokenRequestTimer.stop();
    disconnectSetCookie();
    disconnectAuthenticationError();
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        mManualOfflineStatus = Connection::ConnectionStatusOff;
        mSingleLoginCheckStatus = Connection::ConnectionStatusOff;
        mAuthentication.clear();
        mAuthentication.tokens.refreshToken.clear();
    }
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
    const std::lock_guard<std::mutex> guard(mDataLock);
    return mAuthentication.tokens.accessToken.isEmpty() ? NotAuthenticated : Authenticated;
}

AccessToken LoginRegistrationSession::accessToken() const
{
    const std::lock_guard<std::mutex> guard(mDataLock);
    return AccessToken(mAuthentication.tokens.accessToken);
}

RefreshToken LoginRegistrationSession::refreshToken() const
{
    const std::lock_guard<std::mutex> guard(mDataLock);
    return RefreshToken(mAuthentication.tokens.refreshToken);
}

Connection::ConnectionStatus LoginRegistrationSession::connectionField(Connection::ConnectionStateField field) const
{
    const std::lock_guard<std::mutex> guard(mDataLock);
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
    const std::lock_guard<std::mutex> guard(mDataLock);
    return !mAuthentication.tokens.accessToken.isEmpty() && mSingleLoginCheckStatus == Connection::ConnectionStatusOn
           && mManualOfflineStatus == Connection::ConnectionStatusOff;
}

bool LoginRegistrationSession::canRefreshToken() const
{
    if (!Connection::ConnectionStatesService::isGlobalStateOnline(false))
        return false;
    const std::lock_guard<std::mutex> guard(mDataLock);
    return mManualOfflineStatus != Connection::ConnectionStatusOn;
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
    Authentication2 cached;
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        mAuthentication.clear();
        cached = mAuthentication;
    }
    if (!retrieveOfflineLoginInfo(user, mOfflineKey.toUtf8(), cached))
        return SessionError(restErrorSessionOfflineAuthFailed); // (1401, 5)
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        mAuthentication = cached;
    }

    // 7.
    mOfflineKey = primaryKey;
    if (!storeOfflineLoginInfo(mOfflineKey.toUtf8(), mAuthentication))
        LOG_ERROR << "Offline Login: Unable to re-encrypt offline cache";
    return result;
}

// ---- the sign-in chain ----

void LoginRegistrationSession::extractCid()
{
    // 1.
    if (mPendingIdToken.isEmpty()) {
        LOG_EVENT << "extractCid: idtoken is empty";
        answerStart(sessionOnlyError(13));
        return;
    }
    // 2., 3.
    IdTokenClaims claims;
    if (!decodeIdTokenClaims(mPendingIdToken, claims)) {
        mPendingIdToken.clear();
        LOG_ERROR << "Failed to extract CIDs, idToken incorrect format";
        answerStart(sessionOnlyError(13));
        return;
    }
    if (claims.hasOfflineKey)
        mOfflineKey = claims.offlineKey;
    if (claims.hasBackupOfflineKey)
        mBackupOfflineKey = claims.backupOfflineKey;
    if (claims.hasLoginAsInvisible)
        mAuthentication.loginAsInvisible = claims.loginAsInvisible;
    Logger::AddStringToCensorList(mOfflineKey);
    Logger::AddStringToCensorList(mBackupOfflineKey);
    // 4. The key is the cache's secret: only whether there is one goes to the log.
    mPendingIdToken.clear();
    LOG_EVENT << "Logging in as invisible? = " << mAuthentication.loginAsInvisible;
    LOG_DEBUG << "Offline Key set = " << (mOfflineKey.isEmpty() ? "no" : "yes");
    retrieveTokens();
}

void LoginRegistrationSession::armRequest(QObject* response)
{
    auto* rest = static_cast<HttpServiceResponse*>(response);
    QTimer::singleShot(armedInterval(kRequestTimeoutMs), rest, &HttpServiceResponse::abort);
    rest->setDeleteOnFinish(true);
}

// The step's response from sender(), its connections to this session dropped; null when the
// sender is not one. A response error is reported here.
template <class Response>
Response* LoginRegistrationSession::takeStepResponse(const char* telemetryText)
{
    auto* response = dynamic_cast<Response*>(sender());
    if (!response)
        return nullptr;
    disconnect(response, nullptr, this, nullptr);
    if (response->error() != restErrorSuccess)
        notifyLogReg(QString::fromLatin1(telemetryText).arg(static_cast<int>(response->error())));
    return response;
}

void LoginRegistrationSession::retrieveTokens()
{
    LOG_EVENT << "Initial token retrieval";
    GetTelemetryInterface()->Metric_PERFORMANCE_TIMER_START(KairoTelemetryAPI::Authentication, 0);
    AuthPortalTokensResponse* response =
        AuthPortalServiceClient::retrieveTokens(mAuthorizationCode, QString(), QMap<QString, QString>());
    if (!response) {
        LOG_ERROR << "Unable to create retrieveTokens request";
        attemptOfflineLogin(SessionError(restError(1203)));
        return;
    }
    connect(response, &HttpServiceResponse::finished, this, &LoginRegistrationSession::onTokensRetrieved);
    connect(response, qOverload<restError>(&VelmarServiceResponse::error), this,
            &LoginRegistrationSession::onTokensRetrievedError);
    armRequest(response);
}

void LoginRegistrationSession::onTokensRetrieved()
{
    GetTelemetryInterface()->Metric_PERFORMANCE_TIMER_END(KairoTelemetryAPI::Authentication, 0, 0, "");
    auto* response = takeStepResponse<AuthPortalTokensResponse>("onTokensRetrieved: request failed=%1");
    if (!response) {
        attemptOfflineLogin(SessionError(restError(1203)));
        return;
    }
    if (response->error() != restErrorSuccess) {
        LOG_ERROR << "retrieveTokens request failed: " << remainingBody(response);
        attemptOfflineLogin(SessionError(response->error()));
        return;
    }
    const TokensCorvane2& tokens = response->tokens();
    for (const QString* secret : {&tokens.accessToken, &tokens.refreshToken, &tokens.idToken})
        Logger::AddStringToCensorList(*secret);
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        mAuthentication.tokens.accessToken = tokens.accessToken;
        mAuthentication.tokens.tokenType = tokens.tokenType;
        mAuthentication.tokens.expiresIn = tokens.expiresIn;
        mAuthentication.tokens.refreshToken = tokens.refreshToken;
        mAuthentication.tokens.idToken = tokens.idToken;
    }
    if (mAuthentication.tokens.accessToken.isEmpty()) {
        LOG_ERROR << "retrieve tokens: received empty access token";
        attemptOfflineLogin(SessionError(restError(1203)));
        return;
    }
    doTokensChanged(tokens);
    startRenewalTimer();
    retrieveUserPid();
}

void LoginRegistrationSession::onTokensRetrievedError(restError error)
{
    notifyLogReg(QStringLiteral("onTokensRetrievedError: request failed=%1").arg(static_cast<int>(error)));
    LOG_ERROR << " Tokens Retrieved Error: " << static_cast<int>(error);
    if (auto* response = dynamic_cast<AuthPortalTokensResponse*>(sender())) {
        disconnect(response, nullptr, this, nullptr);
        LOG_ERROR << " Tokens Retrieved HTTP status code: " << static_cast<int>(response->httpStatus());
    }
    attemptOfflineLogin(SessionError(error));
}

void LoginRegistrationSession::retrieveUserPid()
{
    if (mAuthentication.tokens.accessToken.isEmpty()) {
        notifyLogReg(QStringLiteral("retrieveUserPid: bad id token"));
        LOG_EVENT << "retrieveUserPid: bad access token";
        attemptOfflineLogin(SessionError(restError(1203)));
        return;
    }
    IdentityPortalUserResponse* response =
        IdentityPortalServiceClient::retrieveUserInfoByToken(mAuthentication.tokens.accessToken);
    if (!response) {
        LOG_ERROR << "Unable to create retriveUserPid request";
        attemptOfflineLogin(SessionError(restError(1200)));
        return;
    }
    connect(response, &HttpServiceResponse::finished, this, &LoginRegistrationSession::onUserPidRetrieved);
    armRequest(response);
}

void LoginRegistrationSession::onUserPidRetrieved()
{
    auto* response = takeStepResponse<IdentityPortalUserResponse>("onUserPidRetrieved: request failed=%1");
    if (!response) {
        attemptOfflineLogin(SessionError(restError(1200)));
        return;
    }
    if (response->error() != restErrorSuccess) {
        LOG_ERROR << "retrieveUserPid request failed: " << static_cast<int>(response->error()) << ":"
                  << remainingBody(response);
        attemptOfflineLogin(SessionError(response->error()));
        return;
    }
    User& user = mAuthentication.user;
    bool isNumber = false;
    const qint64 userId = response->pidId().toLongLong(&isNumber);
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        user.userId = isNumber ? userId : 0;
    }
    user.email = response->email();
    user.country = response->country();
    user.dob = response->dob();
    user.emailStatus = response->emailStatus();
    user.dateCreated = response->dateCreated();
    user.globalOptin = response->globalOptin();
    user.tfaEnabled = response->tfaEnabled() == QLatin1String("true");
    user.underage = response->anonymousPid().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                    || response->underagePid().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    retrieveUserPersona();
}

void LoginRegistrationSession::retrieveUserPersona()
{
    if (mAuthentication.tokens.accessToken.isEmpty()) {
        notifyLogReg(QStringLiteral("retrieveUserPersona: bad id token"));
        LOG_EVENT << "retrieveUserPersona: bad access token";
        attemptOfflineLogin(SessionError(restError(1203)));
        return;
    }
    IdentityPortalExpandedPersonasResponse* response = IdentityPortalServiceClient::expandedPersonas(
        mAuthentication.tokens.accessToken, mAuthentication.user.userId, QString());
    if (!response) {
        LOG_ERROR << "Unable to create retriveUserPersona request";
        attemptOfflineLogin(SessionError(restError(1201)));
        return;
    }
    connect(response, &HttpServiceResponse::finished, this, &LoginRegistrationSession::onPersonasRetrieved);
    armRequest(response);
}

void LoginRegistrationSession::onPersonasRetrieved()
{
    auto* response =
        takeStepResponse<IdentityPortalExpandedPersonasResponse>("onPersonasRetrieved: request failed=%1");
    if (!response) {
        attemptOfflineLogin(SessionError(restError(1201)));
        return;
    }
    if (response->error() != restErrorSuccess) {
        LOG_ERROR << "retrieveUserPersona request failed: " << static_cast<int>(response->error()) << ":"
                  << remainingBody(response);
        attemptOfflineLogin(SessionError(response->error()));
        return;
    }
    if (response->personaList().size() > 1)
        LOG_WARNING << "retrieveUserPersona returned multiple personas";
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        mAuthentication.user.personaId = response->personaId();
    }
    mAuthentication.user.yarroId = response->velmarId();
    mAuthentication.user.showPersona = response->showPersona();
    if (mAuthentication.user.yarroId.isEmpty())
        LOG_ERROR << "empty id";
    retrieveUserName();
}

void LoginRegistrationSession::retrieveUserName()
{
    if (mAuthentication.tokens.accessToken.isEmpty()) {
        notifyLogReg(QStringLiteral("retrieveUserName: bad access token"));
        LOG_ERROR << "retrieveUserName: bad access token";
        attemptOfflineLogin(SessionError(restError(1203)));
        return;
    }
    IdentityPortalExpandedNameProfilesResponse* response = IdentityPortalServiceClient::retrieveExpandedNameProfiles(
        mAuthentication.tokens.accessToken, mAuthentication.user.userId);
    if (!response) {
        // The names are not needed to sign in: go on without them rather than leave the start
        // unanswered.
        LOG_ERROR << "retrieveUserName: Unable to create request";
        retrieveAppSettings();
        return;
    }
    connect(response, &HttpServiceResponse::finished, this, &LoginRegistrationSession::onUserNameRetrieved);
    armRequest(response);
}

void LoginRegistrationSession::onUserNameRetrieved()
{
    auto* response =
        takeStepResponse<IdentityPortalExpandedNameProfilesResponse>("onUserNameRetrieved: request failed=%1");
    if (!response) {
        LOG_EVENT << "onUserNameRetrieved - response is NULL but not FATAL";
    } else if (response->error() != restErrorSuccess) {
        LOG_ERROR << "retrieveUserName request failed: " << remainingBody(response);
    } else {
        mAuthentication.user.firstName = response->firstName();
        mAuthentication.user.lastName = response->lastName();
    }
    retrieveAppSettings();
}

void LoginRegistrationSession::retrieveAppSettings()
{
    if (mAuthentication.tokens.accessToken.isEmpty()) {
        notifyLogReg(QStringLiteral("retrieveAppSettings: bad access token"));
        LOG_EVENT << "session: bad access token";
        answerStart(SessionError(restError(1100)));
        return;
    }
    AppSettingsResponse* response = FerroServiceClient::appSettings(SessionService::currentSession());
    if (!response) {
        answerStart(SessionError(restError(1100)));
        return;
    }
    connect(response, &HttpServiceResponse::finished, this, &LoginRegistrationSession::onAppSettingsRetrieved);
    armRequest(response);
}

void LoginRegistrationSession::onAppSettingsRetrieved()
{
    auto* response = takeStepResponse<AppSettingsResponse>("onAppSettingsRetrieved: request failed=%1");
    if (!response) {
        attemptOfflineLogin(SessionError(restError(1100)));
        return;
    }
    if (response->error() != restErrorSuccess) {
        LOG_ERROR << "retrieveAppSettings request failed: " << remainingBody(response);
        mAuthentication.appSettings.clear();
    } else {
        mAuthentication.appSettings.defaultTab = response->appSettings().defaultTab;
        mAuthentication.appSettings.overrideTab = response->appSettings().overrideTab;
    }
    completeLogin();
}

void LoginRegistrationSession::completeLogin()
{
    loginComplete(SessionError());
    connectAuthenticationError();
    connectSetCookie();
    answerStart(SessionError());
}

void LoginRegistrationSession::doTokensChanged(const TokensCorvane2& tokens)
{
    const TokensCorvane2 previous = mAuthentication.tokens;
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        mAuthentication.tokens.accessToken = tokens.accessToken;
        mAuthentication.tokens.tokenType = tokens.tokenType;
        mAuthentication.tokens.expiresIn = tokens.expiresIn;
        mAuthentication.tokens.refreshToken = tokens.refreshToken;
        mAuthentication.tokens.idToken = tokens.idToken;
    }
    if (tokens.refreshToken.isEmpty())
        LOG_ERROR << "doTokensChanged: empty refreshToken passed in";
    emit tokensChanged(AccessToken(tokens.accessToken), RefreshToken(tokens.refreshToken), SessionError());
    if (previous.accessToken.isEmpty() && mAuthentication.tokens.isValid())
        emit authenticationStateChanged(Authenticated, self());
}

void LoginRegistrationSession::loginComplete(SessionError error)
{
    if (error.restErrorCode() != restErrorSuccess || error.errorCode() != ErrorCodeSuccess)
        return;
    mLoginTime = QDateTime::currentDateTime();
    if (!mConfiguration.isOfflineLogin() && !storeOfflineLoginInfo(mOfflineKey.toUtf8(), mAuthentication)) {
        GetTelemetryInterface()->Metric_ERROR_NOTIFY("LogRef", "Unable to write to olc file");
        LOG_ERROR << "Unable to write to olc file.";
    }
}

void LoginRegistrationSession::attemptOfflineLogin(SessionError error)
{
    LOG_ERROR << "Attempting Offline login after REST request failed: " << static_cast<int>(error.restErrorCode())
              << ":" << static_cast<int>(error.errorCode());
    mRenewalTimer.stop();
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        mAuthentication.clear();
        mAuthentication.tokens.refreshToken.clear();
    }
    answerStart(attemptLoginViaOfflineCache());
}

// ---- small operations around the session ----

void LoginRegistrationSession::updateAsync(const AbstractSessionConfiguration& configuration)
{
    if (dynamic_cast<const LoginRegistrationConfiguration2*>(&configuration))
        renewAccessToken();
}

void LoginRegistrationSession::connectAuthenticationError()
{
    if (RestAuthenticationFailureNotifier* notifier = RestAuthenticationFailureNotifier::instance())
        connect(notifier, &RestAuthenticationFailureNotifier::authenticationError, this,
                &LoginRegistrationSession::onRestAuthenticationFailed, Qt::UniqueConnection);
}

void LoginRegistrationSession::connectSetCookie()
{
    NetworkAccessManagerFactory* factory = NetworkAccessManagerFactory::instance();
    if (NetworkCookieJar* jar = factory ? factory->sharedCookieJar() : nullptr)
        connect(jar, &NetworkCookieJar::setCookie, this, &LoginRegistrationSession::onSetCookie,
                Qt::UniqueConnection);
}

void LoginRegistrationSession::onSetCookie(QString cookieName)
{
    const bool rememberMe = cookieName == QLatin1String("remid");
    if (!rememberMe && cookieName != QLatin1String("ttdid"))
        return;
    const bool production = readSetting(SETTING_EnvironmentName).toString() == SETTING_ENV_production;
    NetworkAccessManagerFactory* factory = NetworkAccessManagerFactory::instance();
    NetworkCookieJar* jar = factory ? factory->sharedCookieJar() : nullptr;
    QNetworkCookie cookie;
    if (!jar || !jar->findFirstCookieByName(cookieName, cookie))
        return;
    if (rememberMe)
        saveCookieToSetting(production ? SETTING_REMEMBER_ME_PROD : SETTING_REMEMBER_ME_INT, cookie);
    else
        saveCookieToSetting(production ? SETTING_TFAID_PROD : SETTING_TFAID_INT, cookie);
}

void LoginRegistrationSession::refreshVelmarId(UserResponse* response)
{
    if (!response)
        return;
    const QString id = response->user().yarroId;
    LOG_DEBUG << "refreshing user YarroID:" << "\"" << id << "\"";
    if (id.isEmpty())
        return;
    mAuthentication.user.yarroId = id;
    if (!readSetting(SETTING_LOGINEMAIL).toString().contains(QLatin1Char('@')))
        writeSetting(SETTING_LOGINEMAIL, Variant(id));
}

// ---- renewal ----

void LoginRegistrationSession::setClockForTest(std::function<qint64()> clock)
{
    QMutexLocker lock(&sSeamLock);
    sClock = std::move(clock);
}

void LoginRegistrationSession::setTimerIntervalForTest(std::function<int(int)> interval)
{
    QMutexLocker lock(&sSeamLock);
    sTimerInterval = std::move(interval);
}

QList<qint64> LoginRegistrationSession::requestedIntervalsForTest()
{
    QMutexLocker lock(&sSeamLock);
    return sRequestedIntervals;
}

void LoginRegistrationSession::clearRequestedIntervalsForTest()
{
    QMutexLocker lock(&sSeamLock);
    sRequestedIntervals.clear();
}

qint64 LoginRegistrationSession::nowSeconds()
{
    QMutexLocker lock(&sSeamLock);
    return sClock ? sClock() : QDateTime::currentSecsSinceEpoch();
}

int LoginRegistrationSession::armedInterval(qint64 requested)
{
    // A timer holds an int of milliseconds: a longer interval waits as long as it can rather
    // than wrapping round to a short or negative one.
    const int clamped = static_cast<int>(qBound<qint64>(0, requested, INT_MAX));
    QMutexLocker lock(&sSeamLock);
    sRequestedIntervals.append(requested);
    return sTimerInterval ? sTimerInterval(clamped) : clamped;
}

void LoginRegistrationSession::startRenewalTimer()
{
    // 1.-3.
    mRenewalRetryCount = 0;
    const qint64 now = nowSeconds();
    bool isNumber = false;
    quint64 lifetime = mAuthentication.tokens.expiresIn.toULongLong(&isNumber);
    if (!isNumber)
        lifetime = 0;
    mTokenExpiry = now + static_cast<qint64>(lifetime);
    // 4., 5.
    qint64 interval = static_cast<qint64>((lifetime - lifetime / 6) * 1000);
    if (interval < 0)
        interval = static_cast<qint64>(lifetime * 1000);
    mRenewalTimer.start(armedInterval(interval));
}

void LoginRegistrationSession::startFallbackRenewalTimer()
{
    const qint64 base = qint64(1000) << qMin(mRenewalRetryCount, 10);
    const qint64 jitter = (std::rand() % 500) * base / 10000;
    mRenewalTimer.start(armedInterval(base + jitter));
    ++mRenewalRetryCount;
}

void LoginRegistrationSession::stopTimers()
{
    mRenewalTimer.stop();
    mTokenRequestTimer.stop();
}

void LoginRegistrationSession::renewAccessToken()
{
    // 1.
    if (mPendingTokenRequest) {
        LOG_EVENT << "token request already in progress";
        return;
    }
    // 2.
    LOG_EVENT << "refreshing access token";
    if (mAuthentication.tokens.refreshToken.isEmpty())
        LOG_ERROR << "refresh token is EMPTY!";
    // 3.
    mPendingTokenRequest = AuthPortalServiceClient::extendTokens(mAuthentication.tokens.refreshToken);
    if (!mPendingTokenRequest) {
        // Nothing was sent: the outcome is an unknown failure, retried as any other.
        handleRefreshReloginResponse(restErrorUnknown);
        return;
    }
    connect(mPendingTokenRequest, &HttpServiceResponse::finished, this,
            &LoginRegistrationSession::onExtendTokensResponse);
    connect(&mTokenRequestTimer, &QTimer::timeout, mPendingTokenRequest, &HttpServiceResponse::abort);
    // 4.
    mTokenRequestTimer.setSingleShot(true);
    mTokenRequestTimer.start(armedInterval(mTokenRequestTimeout));
    mTokenRequestTimeout = kRequestTimeoutMs;
}

void LoginRegistrationSession::onRenewalTimerTimeout()
{
    LOG_EVENT << "Renewal timer timeout";
    renewAccessToken();
}

void LoginRegistrationSession::onExtendTokensResponse()
{
    // 1.
    mTokenRequestTimer.stop();
    if (mPendingTokenRequest)
        disconnect(&mTokenRequestTimer, &QTimer::timeout, mPendingTokenRequest, &HttpServiceResponse::abort);
    // 2. An answer to a session that has ended is dropped.
    if (!SessionService::hasValidSession() || SessionService::currentSession() != self()) {
        LOG_WARNING << "No valid session found when extendtoken response came in, ignoring response.";
        if (mPendingTokenRequest)
            mPendingTokenRequest->deleteLater();
        mPendingTokenRequest = nullptr;
        return;
    }
    // 3.
    restError code = restErrorUnknown;
    if (mPendingTokenRequest) {
        code = mPendingTokenRequest->error();
        const int status = static_cast<int>(mPendingTokenRequest->httpStatus());
        if (code != restErrorSuccess || status != 200) {
            notifyLogReg(QStringLiteral("onExtendTokensResponse:REST=%1,HTTP=%2").arg(static_cast<int>(code)).arg(status));
            if (code == restErrorUnknown && status == 400) {
                LOG_ERROR << "unhandled error in http400 response for refreshing token, setting error to "
                             "restErrorCorvane2InvalidToken";
                code = restError(1311);
            }
        }
        mPendingTokenRequest->deleteLater();
    } else {
        LOG_EVENT << "onExtendTokenResponse: response is NULL, setting error to restErrorUnknown";
    }
    // 4.
    LOG_EVENT << "extendToken response restError = " << static_cast<int>(code);
    handleRefreshReloginResponse(code);
    mPendingTokenRequest = nullptr;
}

void LoginRegistrationSession::handleRefreshReloginResponse(const restError& code)
{
    LOG_EVENT << "handleRefreshReloginResponse error: " << static_cast<int>(code);
    switch (static_cast<int>(code)) {
    case 0: {
        const TokensCorvane2 tokens = mPendingTokenRequest->tokens();
        for (const QString* secret : {&tokens.accessToken, &tokens.refreshToken, &tokens.idToken})
            Logger::AddStringToCensorList(*secret);
        doTokensChanged(tokens);
        startRenewalTimer();
        if (mAuthentication.tokens.accessToken.isEmpty())
            LOG_ERROR << "Access token from relogin/renew response is EMPTY";
        if (mAuthentication.tokens.refreshToken.isEmpty())
            LOG_ERROR << "Refresh token from relogin/renew response is EMPTY";
        if (--mSidRenewalCountdown == 0)
            renewSidCookie();
        return;
    }
    case 1300:
    case 1301:
    case 1302:
    case 1310:
    case 1320:
    case 1321:
    case 30002:
        stopTimers();
        {
            const std::lock_guard<std::mutex> guard(mDataLock);
            mAuthentication.tokens.clear();
        }
        emit tokensChanged(AccessToken(), RefreshToken(), SessionError(code));
        emit authenticationStateChanged(NotAuthenticated, self());
        return;
    default:
        if (mTokenExpiry != 0 && nowSeconds() > mTokenExpiry) {
            {
                const std::lock_guard<std::mutex> guard(mDataLock);
                mSingleLoginCheckStatus = Connection::ConnectionStatusOff;
                mAuthentication.tokens.accessToken.clear();
            }
            mTokenExpiry = 0;
            emit tokensChanged(AccessToken(), RefreshToken(mAuthentication.tokens.refreshToken), SessionError(code));
            emit authenticationStateChanged(AuthenticationLost, self());
        }
        startFallbackRenewalTimer();
        return;
    }
}

void LoginRegistrationSession::renewSidCookie()
{
    if (mAuthentication.tokens.accessToken.isEmpty()) {
        LOG_ERROR << "Access token is empty";
        return;
    }
    AuthPortalSidCookieRefreshResponse* response =
        AuthPortalServiceClient::refreshSidCookie(mAuthentication.tokens.accessToken);
    if (!response)
        return;
    connect(response, &HttpServiceResponse::finished, this, &LoginRegistrationSession::onExtendSidCookieResponse);
    armRequest(response);
}

void LoginRegistrationSession::onExtendSidCookieResponse()
{
    int code = restErrorUnknown;
    int status = 0;
    if (!SessionService::hasValidSession()) {
        LOG_WARNING << "No valid session found when extendSidCookie response came in, ignoring response.";
    } else {
        mSidRenewalCountdown = 1;
        auto* response = dynamic_cast<AuthPortalSidCookieRefreshResponse*>(sender());
        if (!response) {
            LOG_WARNING << "The reply for sid cookie refresh was null";
        } else if (response->error() != restErrorSuccess) {
            code = static_cast<int>(response->error());
            status = static_cast<int>(response->httpStatus());
            LOG_WARNING << "Sid cookie refresh request failed. Error = " << code;
            notifyLogReg(QStringLiteral("onExtendSidCookie: request failed=%1").arg(code));
        } else {
            mSidRenewalCountdown = 10;
            code = 0;
            status = static_cast<int>(response->httpStatus());
        }
    }
    emit sidRenewalRequestCompleted(code, status);
}

void LoginRegistrationSession::onRestAuthenticationFailed(restError error)
{
    LOG_EVENT << "** received REST authentication failure, error = " << static_cast<int>(error);
    if (!SessionService::hasValidSession()) {
        LOG_EVENT << "session not valid, not calling refreshToken";
        return;
    }
    if (mAuthentication.tokens.isValid()) {
        {
            const std::lock_guard<std::mutex> guard(mDataLock);
            mAuthentication.tokens.clear();
        }
        emit authenticationStateChanged(AuthenticationLost, self());
    }
    mRenewalTimer.stop();
    renewAccessToken();
}

// ---- connection reactions ----

void LoginRegistrationSession::setConnectionField(Connection::ConnectionStateField field,
                                                  Connection::ConnectionStatus status)
{
    if (field == Connection::USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED) {
        const std::lock_guard<std::mutex> guard(mDataLock);
        mSingleLoginCheckStatus = status;
        return;
    }
    if (field != Connection::USER_ADM_IS_MANUAL_OFFLINE)
        return;
    if (mSingleLoginCheckStatus == Connection::ConnectionStatusOn && !mAuthentication.tokens.accessToken.isEmpty()) {
        {
            const std::lock_guard<std::mutex> guard(mDataLock);
            mManualOfflineStatus = status;
        }
        if (status == Connection::ConnectionStatusOff)
            emit userOnlineAllChecksCompleted(true, self());
        else
            onClientConnectionStateChanged(field);
        return;
    }
    if (status != mManualOfflineStatus) {
        {
            const std::lock_guard<std::mutex> guard(mDataLock);
            mManualOfflineStatus = status;
        }
        onClientConnectionStateChanged(field);
        return;
    }
    if (status == Connection::ConnectionStatusOff && mAuthentication.tokens.accessToken.isEmpty()
        && !mPendingTokenRequest)
        onClientConnectionStateChanged(field);
}

void LoginRegistrationSession::goOffline()
{
    stopTimers();
    const std::lock_guard<std::mutex> guard(mDataLock);
    mSingleLoginCheckStatus = Connection::ConnectionStatusOff;
    mAuthentication.tokens.accessToken.clear();
}

void LoginRegistrationSession::announceLoss()
{
    emit tokensChanged(AccessToken(), RefreshToken(mAuthentication.tokens.refreshToken), SessionError());
    emit authenticationStateChanged(AuthenticationLost, self());
}

void LoginRegistrationSession::reloginWhenOnline()
{
    if (Connection::ConnectionStatesService::isGlobalStateOnline(false)
        && mManualOfflineStatus != Connection::ConnectionStatusOn)
        emit relogin(self());
}

void LoginRegistrationSession::onClientConnectionStateChanged(Connection::ConnectionStateField field)
{
    using Connection::ConnectionStatesService;
    using Connection::ConnectionStatusOn;
    // 1.
    const bool awake = ConnectionStatesService::connectionField(Connection::GLOB_OPR_IS_COMPUTER_AWAKE) == ConnectionStatusOn;
    const bool reachable =
        ConnectionStatesService::connectionField(Connection::GLOB_OPR_IS_INTERNET_REACHABLE) == ConnectionStatusOn
        && ConnectionStatesService::connectionField(Connection::GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE) == ConnectionStatusOn;
    const bool updatePending =
        ConnectionStatesService::connectionField(Connection::GLOB_ADM_IS_REQUIRED_UPDATE_PENDING) == ConnectionStatusOn;
    const bool manual = mManualOfflineStatus == ConnectionStatusOn;

    // 2.
    reset(SETTING_EnableDownloaderSafeMode);
    reset(SETTING_ShowHttpsWarning);
    if (CdnResolveToLocalIpCheck* check = CdnResolveToLocalIpCheck::instance())
        check->requestCdnEndpointsList();

    // 3.
    switch (field) {
    case Connection::USER_ADM_IS_MANUAL_OFFLINE:
        if (mManualOfflineStatus == Connection::ConnectionStatusOff) {
            reloginWhenOnline();
        } else {
            goOffline();
            mSidRenewalCountdown = 1;
            if (awake && reachable && !updatePending)
                announceLoss();
        }
        return;
    case Connection::GLOB_OPR_IS_COMPUTER_AWAKE:
        if (awake) {
            mTokenRequestTimeout = kRequestTimeoutMs;
            reloginWhenOnline();
        } else {
            goOffline();
            mWentOfflineTime = QDateTime::currentDateTimeUtc();
            mSidRenewalCountdown = 1;
            if (reachable && !updatePending && !manual)
                announceLoss();
        }
        return;
    case Connection::GLOB_OPR_IS_INTERNET_REACHABLE:
    case Connection::GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE:
        if (reachable) {
            if (canRefreshToken())
                emit relogin(self());
        } else {
            goOffline();
            mWentOfflineTime = QDateTime::currentDateTimeUtc();
            mSidRenewalCountdown = 1;
            emit tokensChanged(AccessToken(), RefreshToken(mAuthentication.tokens.refreshToken), SessionError());
            if (awake && !updatePending && !manual)
                emit authenticationStateChanged(AuthenticationLost, self());
        }
        return;
    case Connection::GLOB_ADM_IS_REQUIRED_UPDATE_PENDING:
        if (updatePending) {
            goOffline();
            mWentOfflineTime = QDateTime::currentDateTimeUtc();
            if (mPreviouslyOnline == 1)
                announceLoss();
        }
        return;
    default:
        return;
    }
}

} // namespace Session
} // namespace Services
} // namespace Velmar
