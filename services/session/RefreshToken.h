#pragma once
// The refresh token of a session: what renews its access token.

#include "services/session/SessionToken.h"

#include <QMetaType>

namespace Velmar {
namespace Services {
namespace Session {

using RefreshToken = SessionToken<struct RefreshTokenKind>;

} // namespace Session
} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::Session::RefreshToken)
