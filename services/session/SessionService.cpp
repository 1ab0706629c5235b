#include "services/session/SessionService.h"

namespace Velmar {
namespace Services {
namespace Session {

// No session service is set up in this build yet: no service, no current session, no user.

SessionService* SessionService::instance()
{
    return nullptr;
}

SessionRef SessionService::currentSession()
{
    return SessionRef();
}

QString SessionService::corvaneUser(SessionRef)
{
    return QString();
}

} // namespace Session
} // namespace Services
} // namespace Velmar
