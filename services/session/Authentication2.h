#pragma once
// The whole result of a sign-in.

#include "services/session/AppSettings.h"
#include "services/session/ServerUserData.h"
#include "services/session/TokensCorvane2.h"
#include "services/session/User.h"

#include <QString>

namespace Velmar {
namespace Services {

class Authentication2 : public ServerUserData {
public:
    // Tokens, user and application settings all valid.
    bool isValid() const override;
    void clear() override;

    TokensCorvane2 tokens;
    User user;
    AppSettings appSettings;
    QString loginAsInvisible;
};

} // namespace Services
} // namespace Velmar
