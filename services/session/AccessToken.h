#pragma once
// The access token of a session: the bearer of authenticated requests.

#include "services/session/SessionToken.h"

#include <QMetaType>

namespace Velmar {
namespace Services {
namespace Session {

using AccessToken = SessionToken<struct AccessTokenKind>;

} // namespace Session
} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::Session::AccessToken)
