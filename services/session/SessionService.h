#pragma once
// The process-wide session service: which session is current and who its user is.

#include "services/session/AbstractSession.h"

#include <QObject>
#include <QString>

namespace Velmar {
namespace Services {
namespace Session {

class SessionService : public QObject {
    Q_OBJECT

public:
    // Null until the service has been set up.
    static SessionService* instance();
    // Null when no session is active.
    static SessionRef currentSession();
    // The account service's user id of the session; empty for a null or non-login session.
    static QString corvaneUser(SessionRef session);

signals:
    void userOnlineAllChecksCompleted(bool online, Velmar::Services::Session::SessionRef session);

private:
    SessionService() = default;
};

} // namespace Session
} // namespace Services
} // namespace Velmar
