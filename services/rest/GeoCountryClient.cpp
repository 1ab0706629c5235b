#include "services/rest/GeoCountryClient.h"

#include "services/log/Logger.h"
#include "services/rest/GeoCountryResponse.h"

namespace Velmar {
namespace Services {

GeoCountryResponse* GeoCountryClient::getGeoAndCommerceCountry(const QString& clientIp)
{
    Q_UNUSED(clientIp);
    LOG_WARNING << "Geo country service unavailable";
    auto* response = new GeoCountryResponse();
    response->failLater(restErrorUnknown);
    return response;
}

} // namespace Services
} // namespace Velmar
