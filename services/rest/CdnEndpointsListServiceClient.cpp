#include "services/rest/CdnEndpointsListServiceClient.h"

#include "services/rest/CdnEndpointsListResponse.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

namespace Velmar {
namespace Services {

CdnEndpointsListServiceClient::CdnEndpointsListServiceClient(const QUrl& url, NetworkAccessManager* manager)
    : VelmarAuthServiceClient(manager)
{
    setBaseUrl(url.isEmpty() ? QUrl(readSetting(SETTING_EcommerceURL).toString(), QUrl::TolerantMode) : url);
}

CdnEndpointsListServiceClient::~CdnEndpointsListServiceClient() = default;

CdnEndpointsListResponse* CdnEndpointsListServiceClient::getCdnsEndpointsList()
{
    return VelmarClientFactory<CdnEndpointsListServiceClient>::instance()->getCdnsEndpointsListPriv();
}

CdnEndpointsListResponse* CdnEndpointsListServiceClient::getCdnsEndpointsListPriv() const
{
    // 1.
    const QString country = readSetting(SETTING_GeoCountry).toString();
    // 2.
    const QUrl url(baseUrl().toString() + QStringLiteral("/getCDNProvidersUrls/") + country, QUrl::TolerantMode);
    // 3.
    QNetworkRequest request(url);
    request.setRawHeader("accept", "application/json");
    // 4.
    return new CdnEndpointsListResponse(getNonAuth(request, false));
}

} // namespace Services
} // namespace Velmar
