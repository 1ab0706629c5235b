#include "services/rest/GeoCountryClient.h"

#include "services/rest/GeoCountryResponse.h"
#include "services/rest/GeoStoreFrontResponse.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

namespace Velmar {
namespace Services {

namespace {

const QString kFormContentType = QStringLiteral("application/x-www-form-urlencoded");

GeoCountryClient* geoClient()
{
    return VelmarClientFactory<GeoCountryClient>::instance();
}

} // namespace

GeoCountryClient::GeoCountryClient(const QUrl& url, NetworkAccessManager* manager) : VelmarServiceClient(manager)
{
    setBaseUrl(url.isEmpty() ? QUrl(readSetting(SETTING_EcommerceURL).toString(), QUrl::TolerantMode) : url);
}

GeoCountryClient::~GeoCountryClient() = default;

GeoCountryResponse* GeoCountryClient::getGeoAndCommerceCountry(const QString& clientIp)
{
    return geoClient()->getGeoAndCommerceCountryPriv(clientIp);
}

GeoStoreFrontResponse* GeoCountryClient::getGeoStoreFront()
{
    return geoClient()->getGeoStoreFrontPriv();
}

GeoCountryResponse* GeoCountryClient::getGeoAndCommerceCountryPriv(const QString& clientIp) const
{
    // 1.
    QNetworkRequest request(QUrl(baseUrl().toString() + QStringLiteral("/ipToCountryCurrency"), QUrl::TolerantMode));
    // 2.
    request.setHeader(QNetworkRequest::ContentTypeHeader, kFormContentType);
    // 3.
    if (!clientIp.isEmpty())
        request.setRawHeader("Velmar-ClientIp", clientIp.toLatin1());
    // 4.
    return new GeoCountryResponse(getNonAuth(request, false));
}

GeoStoreFrontResponse* GeoCountryClient::getGeoStoreFrontPriv() const
{
    QNetworkRequest request(QUrl(baseUrl().toString() + QStringLiteral("/ipToStoreFront"), QUrl::TolerantMode));
    request.setRawHeader("accept", "application/json");
    return new GeoStoreFrontResponse(getNonAuth(request, false));
}

} // namespace Services
} // namespace Velmar
