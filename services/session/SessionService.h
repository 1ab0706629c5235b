#pragma once
// The process-wide owner of the current user session: starts sessions from a factory and a
// configuration, ends them, forwards their signals as its own, and answers questions about a
// session without the caller knowing its concrete type (null or other sessions get defaults).

#include "services/connection/ConnectionStateField.h"
#include "services/rest/SessionError.h"
#include "services/session/AbstractSession.h"
#include "services/session/AbstractSessionConfiguration.h"
#include "services/session/AccessToken.h"
#include "services/session/AuthenticationState.h"
#include "services/session/RefreshToken.h"

#include <QDateTime>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>

namespace Velmar {
namespace Services {
namespace Session {

class SessionService : public QObject {
    Q_OBJECT

public:
    using SessionFactory = std::function<SessionRef()>;

    static void init();
    // Null before init() and after release().
    static SessionService* instance();
    static void release();

    // Null when no session is current (or before init()).
    static SessionRef currentSession();
    static bool hasValidSession();
    // The session is the current one.
    static bool isValidSession(SessionRef session);

    static void beginSessionAsync(SessionFactory factory, const AbstractSessionConfiguration& configuration);
    // As beginSessionAsync, with only the start's answer forwarded.
    static void beginSessionAsync2(SessionFactory factory, const AbstractSessionConfiguration& configuration);
    static void endSessionAsync(SessionRef session);
    static void updateSessionAsync(SessionRef session, const AbstractSessionConfiguration& configuration);
    void renewAccessTokenAsync(SessionRef session);
    static void renewSid(SessionRef session);
    static void refreshVelmarIdFromServerAsync(SessionRef session);
    void updateCurrentUserEmail(SessionRef session, const QString& email);
    void updateCurrentUserVelmarId(SessionRef session, const QString& id);

    static AccessToken accessToken(SessionRef session);
    static RefreshToken refreshToken(SessionRef session);
    static AuthenticationState authenticationState(SessionRef session);
    static QString corvaneUser(SessionRef session);
    static QString corvanePersona(SessionRef session);
    static QDateTime loginTime(SessionRef session);
    static QDateTime wentOfflineTime(SessionRef session);
    static void resetWentOfflineTime(SessionRef session);
    // 0 for a null or other session; a login session's own value (-1 until first set).
    static int previouslyOnline(SessionRef session);
    static void setPreviouslyOnline(SessionRef session, bool online);
    static bool isOnline(SessionRef session);
    static Connection::ConnectionStatus connectionField(SessionRef session, Connection::ConnectionStateField field);
    static void setManualOfflineFlag(SessionRef session, bool offline);
    static void setSingleLoginCkCompletedFlag(SessionRef session, bool completed);

    ~SessionService() override;

signals:
    void beginSessionComplete(Velmar::Services::Session::SessionError error,
                              Velmar::Services::Session::SessionRef session,
                              QSharedPointer<Velmar::Services::Session::AbstractSessionConfiguration> configuration);
    void endSessionComplete(Velmar::Services::Session::SessionError error, Velmar::Services::Session::SessionRef session);
    void sessionTokensChanged(Velmar::Services::Session::SessionRef session,
                              Velmar::Services::Session::AccessToken accessToken,
                              Velmar::Services::Session::RefreshToken refreshToken,
                              Velmar::Services::Session::SessionError error);
    void authenticationStateChanged(Velmar::Services::Session::AuthenticationState state,
                                    Velmar::Services::Session::SessionRef session);
    void userOnlineAllChecksCompleted(bool online, Velmar::Services::Session::SessionRef session);
    void relogin(Velmar::Services::Session::SessionRef session);
    void velmarIdRefreshedFromServer(const QString& id, Velmar::Services::Session::SessionRef session);
    void userVelmarIdUpdated(const QString& id, Velmar::Services::Session::SessionRef session);
    void userEmailUpdated(const QString& email, Velmar::Services::Session::SessionRef session);
    void sidRenewalResponse(qint32 restError, qint32 httpStatus);

protected slots:
    void onBeginFinished(Velmar::Services::Session::SessionError error, Velmar::Services::Session::SessionRef session);
    void onEndFinished(Velmar::Services::Session::SessionError error, Velmar::Services::Session::SessionRef session);
    void onSessionTokensChanged(Velmar::Services::Session::AccessToken accessToken,
                                Velmar::Services::Session::RefreshToken refreshToken,
                                Velmar::Services::Session::SessionError error);
    void onRefreshVelmarIdReply();

private:
    SessionService();

    static SessionRef createSession(const SessionFactory& factory);
    static void beginSession(const SessionFactory& factory, const AbstractSessionConfiguration& configuration,
                             bool forwardAll);
    static void setConnectionField(SessionRef session, Connection::ConnectionStateField field,
                                   Connection::ConnectionStatus status);

    SessionRef mCurrentSession;
};

} // namespace Session
} // namespace Services
} // namespace Velmar
