#pragma once
// The single sign-on token of a session.

#include "services/session/SessionToken.h"

#include <QMetaType>

namespace Velmar {
namespace Services {
namespace Session {

using SsoToken = SessionToken<struct SsoTokenKind>;

} // namespace Session
} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::Session::SsoToken)
