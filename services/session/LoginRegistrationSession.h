#pragma once
// The login session: the signed-in user's OAuth tokens and account data. A start with an
// authorization code runs the sign-in chain (tokens, user, persona, names, application settings)
// and falls back to the offline login cache when a step that matters fails; a start with only an
// offline key signs in from the cache. After an online sign-in the tokens are renewed before they
// run out.
//
// Connection changes take the session offline (the refresh token stays) and ask for a new
// sign-in when the connection is back.

#include "services/connection/ConnectionStateField.h"
#include "services/rest/RestError.h"
#include "services/rest/SessionError.h"
#include "services/session/AbstractSession.h"
#include "services/session/AccessToken.h"
#include "services/session/Authentication2.h"
#include "services/session/AuthenticationState.h"
#include "services/session/LoginRegistrationConfiguration2.h"
#include "services/session/RefreshToken.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <mutex>

namespace Velmar {
namespace Services {

class AuthPortalTokensResponse;
class UserResponse;

namespace Session {

class LoginRegistrationSession : public AbstractSession {
    Q_OBJECT

public:
    static SessionRef create();
    ~LoginRegistrationSession() override;

    void renewAccessToken() override;
    void updateAsync(const AbstractSessionConfiguration& configuration);
    void renewSidCookie();
    void refreshVelmarId(UserResponse* response);
    // Signs in from the offline login cache with the primary offline key, or the backup one when
    // the primary names no user; on success the cache is rewritten under the primary key.
    SessionError attemptLoginViaOfflineCache();

    // 2 (Authenticated) while an access token is held, else 0.
    AuthenticationState authenticationState() const;
    const Authentication2& authentication2Info() const { return mAuthentication; }
    Session::AccessToken accessToken() const;
    Session::RefreshToken refreshToken() const;
    QDateTime loginTime() const { return mLoginTime; }
    QDateTime wentOfflineTime() const { return mWentOfflineTime; }
    // -1 until first set, then 0 or 1.
    int previouslyOnline() const { return mPreviouslyOnline; }
    void setPreviouslyOnline(bool online) { mPreviouslyOnline = online ? 1 : 0; }
    // Copies, safe from any thread: settings of the server side read them from their own.
    QString corvaneUser() const
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        return QString::number(mAuthentication.user.userId);
    }
    QString corvanePersona() const
    {
        const std::lock_guard<std::mutex> guard(mDataLock);
        return QString::number(mAuthentication.user.personaId);
    }

    // The machine is online and the user has not chosen to be offline.
    bool canRefreshToken() const;

    // Seams for tests: the clock in seconds (null: the system's) and the interval that every
    // timer the session starts gets for the one it asks (null: the asked one). Each asked interval
    // is recorded.
    static void setClockForTest(std::function<qint64()> clock);
    static void setTimerIntervalForTest(std::function<int(int requested)> interval);
    static QList<qint64> requestedIntervalsForTest();
    static void clearRequestedIntervalsForTest();

    void connectAuthenticationError();
    void disconnectAuthenticationError();
    void connectSetCookie();
    void disconnectSetCookie();

signals:
    void sidRenewalRequestCompleted(int restError, int httpStatus);
    void tokensChanged(Velmar::Services::Session::AccessToken authToken,
                       Velmar::Services::Session::RefreshToken refreshToken,
                       Velmar::Services::Session::SessionError error);
    void authenticationStateChanged(Velmar::Services::Session::AuthenticationState newAuthenticationState,
                                    Velmar::Services::Session::SessionRef session);
    void userOnlineAllChecksCompleted(bool isOnline, Velmar::Services::Session::SessionRef session);
    void relogin(Velmar::Services::Session::SessionRef session);

public slots:
    void onBeginFinished() override;
    void loginComplete(Velmar::Services::Session::SessionError error);
    void onTokensRetrieved();
    void onUserPidRetrieved();
    void onUserNameRetrieved();
    void onTokensRetrievedError(Velmar::Services::restError error);
    void onEndFinished() override;
    void onClientConnectionStateChanged(Velmar::Services::Connection::ConnectionStateField field);
    void onRestAuthenticationFailed(Velmar::Services::restError error);
    void onRenewalTimerTimeout();
    void onExtendTokensResponse();
    void onExtendSidCookieResponse();
    void onPersonasRetrieved();
    void onAppSettingsRetrieved();
    void onSetCookie(QString cookieName);

protected:
    LoginRegistrationSession();

    void beginAsync(const AbstractSessionConfiguration& configuration) override;
    void endAsync() override;
    const AbstractSessionConfiguration& configuration() const override;

    // The per-session connection fields: 4 manual offline, 5 single-login check completed; -1
    // for any other field.
    Connection::ConnectionStatus connectionField(Connection::ConnectionStateField field) const;
    void setConnectionField(Connection::ConnectionStateField field, Connection::ConnectionStatus status);
    // An access token, the single-login check completed and not offline by choice.
    bool isOnline() const;
    void setWentOfflineTime(const QDateTime& time) { mWentOfflineTime = time; }

    // Reachable to sessions built on this one (tests set up signed-in sessions through them).
    LoginRegistrationConfiguration2 mConfiguration;
    QString mOfflineKey;
    QString mBackupOfflineKey;
    QString mPendingIdToken;
    QDateTime mLoginTime;
    Authentication2 mAuthentication;
    QTimer mRenewalTimer;
    qint64 mTokenExpiry = 0;
    int mRenewalRetryCount = 0;
    int mSidRenewalCountdown = 10;
    int mTokenRequestTimeout = 30000;
    QString mAuthorizationCode;
    AuthPortalTokensResponse* mPendingTokenRequest = nullptr;
    Connection::ConnectionStatus mManualOfflineStatus = Connection::ConnectionStatusUnknown;
    Connection::ConnectionStatus mSingleLoginCheckStatus = Connection::ConnectionStatusUnknown;
    int mPreviouslyOnline = -1;
    QTimer mTokenRequestTimer;
    QDateTime mWentOfflineTime;
    // Guards the tokens, the user's ids and the two per-session connection fields against readers
    // on other threads. Only the session's thread writes them, under this lock; it reads them
    // without it.
    mutable std::mutex mDataLock;

private:
    friend class SessionService;

    static qint64 nowSeconds();
    // The interval a timer gets for `requested` ms (clamped to what a timer can hold).
    static int armedInterval(qint64 requested);

    // The sign-in chain.
    void extractCid();
    void retrieveTokens();
    void retrieveUserPid();
    void retrieveUserPersona();
    void retrieveUserName();
    void retrieveAppSettings();
    void completeLogin();
    template <class Response>
    Response* takeStepResponse(const char* telemetryText);
    void armRequest(QObject* response);
    void doTokensChanged(const TokensCorvane2& tokens);
    void attemptOfflineLogin(SessionError error);
    void answerStart(SessionError error);

    // Renewal.
    void startRenewalTimer();
    void startFallbackRenewalTimer();
    void stopTimers();
    void handleRefreshReloginResponse(const restError& code);

    // Connection reactions: the access token dropped and the timers stopped; the loss announced;
    // a new sign-in asked for when the machine is online and the user has not chosen offline.
    void goOffline();
    void announceLoss();
    void reloginWhenOnline();
};

} // namespace Session
} // namespace Services
} // namespace Velmar
