#pragma once
// The client of the commerce service's list of content delivery networks for this country.

#include "services/rest/VelmarAuthServiceClient.h"
#include "services/rest/VelmarClientFactory.h"

namespace Velmar {
namespace Services {

class CdnEndpointsListResponse;

class CdnEndpointsListServiceClient : public VelmarAuthServiceClient {
public:
    static CdnEndpointsListResponse* getCdnsEndpointsList();

    ~CdnEndpointsListServiceClient() override;

private:
    friend class VelmarClientFactory<CdnEndpointsListServiceClient>;
    // An empty URL takes the commerce service's from the settings.
    CdnEndpointsListServiceClient(const QUrl& url, NetworkAccessManager* manager);

    CdnEndpointsListResponse* getCdnsEndpointsListPriv() const;
};

} // namespace Services
} // namespace Velmar
