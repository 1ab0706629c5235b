#pragma once
// Whether the machine and the user are online. The static queries read the global connection
// state monitor and the session directly and work without the service object; the object, when
// created, turns changes of the global fields, of a session's authentication and of its online
// checks into online/offline signals, with a short recovery period after a re-authentication.

#include "services/connection/ConnectionStateField.h"
#include "services/rest/SessionError.h"
#include "services/session/AbstractSession.h"
#include "services/session/AuthenticationState.h"

#include <QObject>
#include <QString>

namespace Velmar {
namespace Services {
namespace Connection {

class ConnectionStatesService : public QObject {
    Q_OBJECT

public:
    static const QString SERVICE_DATA_KEY;

    static void init();
    // Null before init() and after release().
    static ConnectionStatesService* instance();
    static void release();

    // -1 for a field outside 0 to 5 and for 4 and 5 without a session; 0 for 0 to 3 without the
    // global monitor.
    static ConnectionStatus connectionField(ConnectionStateField field,
                                            Session::SessionRef session = Session::SessionRef());
    static bool isGlobalStateOnline(bool ignoreRequiredUpdate = false);
    static bool isUserOnline(Session::SessionRef session);
    static bool canGoOnline(Session::SessionRef session);
    static Session::AuthenticationState authenticationState(Session::SessionRef session);
    static bool isAuthenticated(Session::SessionRef session);
    static bool isRequiredUpdatePending();
    static bool isSimulateIsInternetReachableSet();
    static bool isUserManualOfflineFlagSet(Session::SessionRef session);
    // Asks the current session.
    static bool isSingleLoginCheckCompleted();

    ~ConnectionStatesService() override;

signals:
    void userConnectionStateChanged(bool online, Velmar::Services::Session::SessionRef session);
    void globalConnectionStateChanged(bool online);
    void nowOnlineGlobal();
    void nowOfflineGlobal();
    void authenticationRequired();
    void reAuthenticated();
    void nowOnlineUser();
    void nowOfflineUser();
    void nowRecovering();

private slots:
    void onBeginSessionComplete(Velmar::Services::Session::SessionError error,
                                Velmar::Services::Session::SessionRef session);
    void onEndSessionComplete(Velmar::Services::Session::SessionError error,
                              Velmar::Services::Session::SessionRef session);
    void onAuthenticationStateChanged(Velmar::Services::Session::AuthenticationState state,
                                      Velmar::Services::Session::SessionRef session);
    void onGlobalConnectionStateChanged(Velmar::Services::Connection::ConnectionStateField field);
    void onUserOnlineAllChecksCompleted(bool online, Velmar::Services::Session::SessionRef session);
    void onRecoveryPeriodEnded();

private:
    ConnectionStatesService();

    bool recovering = false;
    int recoveryPeriodMs = 5000;
};

} // namespace Connection
} // namespace Services
} // namespace Velmar
