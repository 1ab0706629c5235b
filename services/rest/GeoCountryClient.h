#pragma once
// Questions to the commerce service about where the user is: the geo and commerce country (with
// the server's current time in the reply headers) and the store front.

#include "services/rest/VelmarClientFactory.h"
#include "services/rest/VelmarServiceClient.h"

#include <QString>

namespace Velmar {
namespace Services {

class GeoCountryResponse;
class GeoStoreFrontResponse;

class GeoCountryClient : public VelmarServiceClient {
public:
    // A new response that the caller owns. `clientIp`, when not empty, is forwarded to the service.
    static GeoCountryResponse* getGeoAndCommerceCountry(const QString& clientIp);
    static GeoStoreFrontResponse* getGeoStoreFront();

    ~GeoCountryClient() override;

private:
    friend class VelmarClientFactory<GeoCountryClient>;
    // An empty URL takes the commerce service's from the settings.
    GeoCountryClient(const QUrl& url, NetworkAccessManager* manager);

    GeoCountryResponse* getGeoAndCommerceCountryPriv(const QString& clientIp) const;
    GeoStoreFrontResponse* getGeoStoreFrontPriv() const;
};

} // namespace Services
} // namespace Velmar
