#include "services/session/User.h"

namespace Velmar {
namespace Services {

bool User::isValid() const
{
    return userId != 0 && personaId != 0 && !yarroId.isEmpty() && !email.isEmpty();
}

void User::clear()
{
    userId = 0;
    personaId = 0;
    yarroId.clear();
    firstName.clear();
    lastName.clear();
    country.clear();
    email.clear();
    underage = true;
}

} // namespace Services
} // namespace Velmar
