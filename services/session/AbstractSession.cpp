#include "services/session/AbstractSession.h"

namespace Velmar {
namespace Services {
namespace Session {

AbstractSession::AbstractSession() = default;

AbstractSession::~AbstractSession() = default;

} // namespace Session
} // namespace Services
} // namespace Velmar
