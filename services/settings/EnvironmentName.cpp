#include "services/settings/EnvironmentName.h"

namespace Velmar {
namespace Services {

bool isValidEnvironmentName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                             || u == '.' || u == '_' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace Services
} // namespace Velmar
