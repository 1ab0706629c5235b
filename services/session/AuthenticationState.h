#pragma once
// Whether a session holds usable tokens.

#include <QMetaType>

namespace Velmar {
namespace Services {
namespace Session {

enum AuthenticationState : int {
    // No usable tokens: a new sign-in is needed.
    NotAuthenticated = 0,
    // The access token was dropped for now (offline, expired or refused); the refresh token stays.
    AuthenticationLost = 1,
    Authenticated = 2,
};

} // namespace Session
} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::Session::AuthenticationState)
