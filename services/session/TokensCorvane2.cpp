#include "services/session/TokensCorvane2.h"

namespace Velmar {
namespace Services {

bool TokensCorvane2::isValid() const
{
    return !accessToken.isEmpty() && !refreshToken.isEmpty() && !expiresIn.isEmpty();
}

void TokensCorvane2::clear()
{
    accessToken.clear();
    tokenType.clear();
    expiresIn.clear();
    idToken.clear();
}

} // namespace Services
} // namespace Velmar
