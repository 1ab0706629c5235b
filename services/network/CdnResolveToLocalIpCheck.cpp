#include "services/network/CdnResolveToLocalIpCheck.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace Services {

CdnResolveToLocalIpCheck* CdnResolveToLocalIpCheck::instance()
{
    static CdnResolveToLocalIpCheck check;
    return &check;
}

void CdnResolveToLocalIpCheck::requestCdnEndpointsList()
{
    LOG_ERROR << "CDN endpoints list service unavailable: the CDN local address check did not run";
}

} // namespace Services
} // namespace Velmar
