#include "services/selfupdate/SelfUpdateService.h"

#include "services/log/Logger.h"

#include <atomic>

namespace Velmar {
namespace Services {

namespace {

// The settings are not read yet: say so once, not at every idle check.
void noteSettingsUnread()
{
    static std::atomic<bool> noted {false};
    if (!noted.exchange(true))
        LOG_ERROR << "Self-update settings are not available; using the default unattended install values.";
}

} // namespace

int SelfUpdateService::getUnattendedInstallIdleCheckIntervalSeconds()
{
    noteSettingsUnread();
    return 30;
}

int SelfUpdateService::getUnattendedInstallMinimumUserIdleMinutes()
{
    noteSettingsUnread();
    return 5;
}

bool SelfUpdateService::isUnattendInstallIdlenessCheckingEnabled()
{
    noteSettingsUnread();
    return true;
}

} // namespace Services
} // namespace Velmar
