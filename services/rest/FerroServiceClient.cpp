#include "services/rest/FerroServiceClient.h"

#include "services/rest/ApiValueMaps.h"
#include "services/rest/PrivacyGetSettingResponse.h"
#include "services/rest/VelmarAuthServiceResponse.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

namespace Velmar {
namespace Services {

namespace {

FerroServiceClient* ferroClient()
{
    return VelmarClientFactory<FerroServiceClient>::instance();
}

QUrl configuredBaseUrl()
{
    QString text = readSetting(SETTING_FerroURL).toString();
    if (!text.endsWith(QLatin1String("/ferro")))
        text += QLatin1String("/ferro");
    return QUrl(text, QUrl::TolerantMode);
}

} // namespace

FerroServiceClient::FerroServiceClient(const QUrl& url, NetworkAccessManager* manager) : RequestClientBase(manager)
{
    setBaseUrl(url.isEmpty() ? configuredBaseUrl() : url);
}

FerroServiceClient::~FerroServiceClient() = default;

PrivacyGetSettingResponse* FerroServiceClient::privacySetting(Session::SessionRef session,
                                                              ApiValues::privacySettingCategory category)
{
    return ferroClient()->privacySettingPriv(session, category);
}

VelmarServiceResponse* FerroServiceClient::setPrivacySetting(Session::SessionRef session,
                                                             ApiValues::privacySettingCategory category,
                                                             const QString& value)
{
    return ferroClient()->setPrivacySettingPriv(session, category, value);
}

PrivacyGetSettingResponse* FerroServiceClient::privacySettingPriv(Session::SessionRef session,
                                                                  ApiValues::privacySettingCategory category) const
{
    return new PrivacyGetSettingResponse(getAuth(session, privacyRequest(session, category)));
}

VelmarServiceResponse* FerroServiceClient::setPrivacySettingPriv(Session::SessionRef session,
                                                                 ApiValues::privacySettingCategory category,
                                                                 const QString& value) const
{
    QNetworkRequest request = privacyRequest(session, category);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    return new VelmarAuthServiceResponse(postAuth(session, request, value.toUtf8()));
}

QNetworkRequest FerroServiceClient::privacyRequest(Session::SessionRef session,
                                                   ApiValues::privacySettingCategory category) const
{
    privSettingsMap();
    const QString path = QStringLiteral("users/") + Session::SessionService::corvaneUser(session) +
                         QStringLiteral("/privacySettings/") + QString::fromUtf8(PrivacySettingMap::name(category));
    // The collection itself has no trailing slash.
    QString text = urlForServicePath(path).toString();
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    QNetworkRequest request{QUrl(text, QUrl::TolerantMode)};
    request.setRawHeader("AuthToken", Session::SessionService::accessToken(session).token().toUtf8());
    return request;
}

} // namespace Services
} // namespace Velmar
