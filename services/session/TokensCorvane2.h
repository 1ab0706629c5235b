#pragma once
// The OAuth token set, each field named after the member of the token answer it comes from.

#include "services/session/ServerUserData.h"

#include <QString>

namespace Velmar {
namespace Services {

class TokensCorvane2 : public ServerUserData {
public:
    // Access token, refresh token and lifetime all present.
    bool isValid() const override;
    // Drops everything but the refresh token, which a later renewal needs.
    void clear() override;

    QString accessToken;
    QString tokenType;
    // Seconds, as decimal text.
    QString expiresIn;
    QString refreshToken;
    QString idToken;
};

} // namespace Services
} // namespace Velmar
