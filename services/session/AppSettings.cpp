#include "services/session/AppSettings.h"

namespace Velmar {
namespace Services {

bool AppSettings::isValid() const
{
    return !defaultTab.isEmpty();
}

void AppSettings::clear()
{
    overrideTab = false;
    defaultTab.clear();
}

} // namespace Services
} // namespace Velmar
