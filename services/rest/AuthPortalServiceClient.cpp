#include "services/rest/AuthPortalServiceClient.h"

#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QUrlQuery>

namespace Velmar {
namespace Services {

namespace {

const QString kAuthFormContentType = QStringLiteral("application/x-www-form-urlencoded");
const QString kPlxServerClientId = QStringLiteral("TALVIK20_COM_PLX_SERVER");
const QString kTokenPath = QStringLiteral("/connect/token");

AuthPortalServiceClient* authClient()
{
    return VelmarClientFactory<AuthPortalServiceClient>::instance();
}

// Only ASCII reaches the portal unchanged through these items.
QString latin1(const QString& value)
{
    return QString::fromLatin1(value.toLatin1());
}

// Every byte but the unreserved characters as %XX: a "+" or "%41" in a token reaches the portal's
// form decoder as itself, not as a blank or another character.
QString itemValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrlQuery queryOf(QUrlQuery query, const QList<QPair<QString, QString>>& items)
{
    for (const auto& item : items)
        query.addQueryItem(item.first, itemValue(item.second));
    return query;
}

void appendExtras(QList<QPair<QString, QString>>& items, const QMap<QString, QString>& extras)
{
    for (auto extra = extras.constBegin(); extra != extras.constEnd(); ++extra)
        items.append({extra.key(), latin1(extra.value())});
}

} // namespace

AuthPortalServiceClient::AuthPortalServiceClient(const QUrl& baseUrl, NetworkAccessManager* manager)
    : VelmarServiceClient(manager),
      mClientId(readSetting(SETTING_ClientId).toString()),
      mClientSecret(readSetting(SETTING_ClientSecret).toString())
{
    setBaseUrl(baseUrl.isEmpty() ? QUrl(readSetting(SETTING_ConnectPortalBaseUrl).toString()) : baseUrl);
}

AuthPortalServiceClient::~AuthPortalServiceClient() = default;

AuthPortalAuthorizationCodeResponse*
AuthPortalServiceClient::retrieveAuthorizationCode(const QString& accessToken, const QString& clientId,
                                                   const QStringList& scopes, const QString& releaseType,
                                                   const QString& authenticationSource, bool sendAuthenticationSource)
{
    return authClient()->retrieveAuthorizationCodePriv(QStringLiteral("/connect/auth"), accessToken, clientId, scopes,
                                                   releaseType, authenticationSource, sendAuthenticationSource);
}

AuthPortalTokensResponse* AuthPortalServiceClient::retrieveTokens(const QString& authorizationCode,
                                                                  const QString& redirectUri,
                                                                  const QMap<QString, QString>& extraItems)
{
    return authClient()->retrieveTokensPriv(kTokenPath, authorizationCode, redirectUri, extraItems);
}

AuthPortalTokensResponse* AuthPortalServiceClient::extendTokens(const QString& refreshToken)
{
    return authClient()->extendTokensPriv(refreshToken);
}

AuthPortalTokenInfoResponse* AuthPortalServiceClient::retrieveAccessTokenInfo(const QString& accessToken)
{
    return authClient()->retrieveAccessTokenInfoPriv(QStringLiteral("/connect/tokeninfo"), accessToken);
}

AuthPortalIdTokenInfoResponse* AuthPortalServiceClient::retrieveIdTokenInfo(const QString& idToken)
{
    return authClient()->retrieveIdTokenInfoPriv(QStringLiteral("/connect/idtokeninfo"), idToken);
}

AuthPortalSidCookieRefreshResponse* AuthPortalServiceClient::refreshSidCookie(const QString& accessToken)
{
    return authClient()->refreshSidCookiePriv(QStringLiteral("/connect/auth"), accessToken);
}

AuthPortalLogoutTokenResponse* AuthPortalServiceClient::logoutToken(const QString& accessToken,
                                                                    const QString& clientId,
                                                                    const QMap<QString, QString>& extraItems)
{
    return authClient()->logoutTokenPriv(QStringLiteral("/connect/logout"), accessToken, clientId, extraItems);
}

QNetworkRequest AuthPortalServiceClient::queryRequest(const QString& servicePath, const Items& items) const
{
    QUrl url(baseUrl().toString() + servicePath);
    url.setQuery(queryOf(QUrlQuery(url), items));
    return QNetworkRequest(url);
}

QNetworkRequest AuthPortalServiceClient::formRequest(const QString& servicePath) const
{
    QNetworkRequest request(QUrl(baseUrl().toString() + servicePath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kAuthFormContentType);
    return request;
}

QByteArray AuthPortalServiceClient::formBody(const Items& items)
{
    return queryOf(QUrlQuery(), items).toString(QUrl::FullyEncoded).toUtf8();
}

AuthPortalAuthorizationCodeResponse* AuthPortalServiceClient::retrieveAuthorizationCodePriv(
    const QString& servicePath, const QString& accessToken, const QString& clientId, const QStringList& scopes,
    const QString& releaseType, const QString& authenticationSource, bool sendAuthenticationSource) const
{
    Items items;
    if (!scopes.isEmpty())
        items.append({QStringLiteral("scope"), scopes.join(QLatin1Char(' '))});
    items.append({QStringLiteral("access_token"), accessToken});
    items.append({QStringLiteral("client_id"), clientId});
    items.append({QStringLiteral("response_type"), QStringLiteral("code")});
    if (!releaseType.isEmpty())
        items.append({QStringLiteral("release_type"), releaseType});
    if (!authenticationSource.isEmpty() && (sendAuthenticationSource || clientId == kPlxServerClientId))
        items.append({QStringLiteral("authentication_source"), authenticationSource});
    return new AuthPortalAuthorizationCodeResponse(getNonAuth(queryRequest(servicePath, items), false));
}

AuthPortalTokensResponse* AuthPortalServiceClient::retrieveTokensPriv(const QString& servicePath,
                                                                      const QString& authorizationCode,
                                                                      const QString& redirectUri,
                                                                      const QMap<QString, QString>& extraItems) const
{
    const QString redirect =
        redirectUri.isEmpty() ? readSetting(SETTING_LoginSuccessRedirectUrl).toString() : redirectUri;
    Items items{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), latin1(authorizationCode)},
        {QStringLiteral("client_id"), latin1(mClientId)},
        {QStringLiteral("client_secret"), latin1(mClientSecret)},
        {QStringLiteral("redirect_uri"), latin1(redirect)},
    };
    appendExtras(items, extraItems);
    return new AuthPortalTokensResponse(postNonAuth(formRequest(servicePath), formBody(items)));
}

AuthPortalTokensResponse* AuthPortalServiceClient::extendTokensPriv(const QString& refreshToken) const
{
    const Items items{
        {QStringLiteral("client_id"), latin1(mClientId)},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), latin1(refreshToken)},
        {QStringLiteral("client_secret"), latin1(mClientSecret)},
    };
    return new AuthPortalTokensResponse(postNonAuthOffline(formRequest(kTokenPath), formBody(items)));
}

AuthPortalTokenInfoResponse* AuthPortalServiceClient::retrieveAccessTokenInfoPriv(const QString& servicePath,
                                                                                  const QString& accessToken) const
{
    const Items items{{QStringLiteral("access_token"), latin1(accessToken)},
                      {QStringLiteral("client_id"), latin1(mClientId)}};
    return new AuthPortalTokenInfoResponse(getNonAuth(queryRequest(servicePath, items), false));
}

AuthPortalIdTokenInfoResponse* AuthPortalServiceClient::retrieveIdTokenInfoPriv(const QString& servicePath,
                                                                                const QString& idToken) const
{
    const Items items{{QStringLiteral("client_id"), mClientId}, {QStringLiteral("id_token"), idToken}};
    return new AuthPortalIdTokenInfoResponse(getNonAuth(queryRequest(servicePath, items), false));
}

AuthPortalSidCookieRefreshResponse* AuthPortalServiceClient::refreshSidCookiePriv(const QString& servicePath,
                                                                                  const QString& accessToken) const
{
    const Items items{{QStringLiteral("access_token"), accessToken},
                      {QStringLiteral("client_id"), mClientId},
                      {QStringLiteral("response_type"), QStringLiteral("code")},
                      {QStringLiteral("prompt"), QStringLiteral("none")}};
    return new AuthPortalSidCookieRefreshResponse(getNonAuth(queryRequest(servicePath, items), false));
}

AuthPortalLogoutTokenResponse* AuthPortalServiceClient::logoutTokenPriv(const QString& servicePath,
                                                                        const QString& accessToken,
                                                                        const QString& clientId,
                                                                        const QMap<QString, QString>& extraItems) const
{
    Items items{{QStringLiteral("client_id"), clientId}, {QStringLiteral("access_token"), accessToken}};
    appendExtras(items, extraItems);
    return new AuthPortalLogoutTokenResponse(getNonAuth(queryRequest(servicePath, items), false));
}

} // namespace Services
} // namespace Velmar
