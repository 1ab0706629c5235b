#include "services/session/Authentication2.h"

namespace Velmar {
namespace Services {

bool Authentication2::isValid() const
{
    return tokens.isValid() && user.isValid() && appSettings.isValid();
}

void Authentication2::clear()
{
    tokens.clear();
    user.clear();
    appSettings.clear();
    loginAsInvisible.clear();
}

} // namespace Services
} // namespace Velmar
