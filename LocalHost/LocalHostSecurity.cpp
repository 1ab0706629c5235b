#include "LocalHost/LocalHostSecurity.h"

#include "services/log/Logger.h"

#include <mutex>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

QString allowedRequester(const RequestInfo&)
{
    // Once per process: every request asks.
    static std::once_flag logged;
    std::call_once(logged, [] {
        LOG_ERROR << "allowedRequester: requesting-site validation is not available in this build; no site is allowed.";
    });
    return QString();
}

void createLocalHostSecurity() {}

void releaseLocalHostSecurity() {}

bool isSiteAllowed(const QString&, int)
{
    return false;
}

LocalHostSecurityRequest* validateSite(const QString& site)
{
    LOG_ERROR << "validateSite: requesting-site validation is not available in this build; refused" << site;
    return nullptr;
}

void recordSite(const QString& site, const QStringList&)
{
    LOG_ERROR << "recordSite: requesting-site validation is not available in this build; not recorded" << site;
}

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
