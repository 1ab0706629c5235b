#pragma once
// The client of the account service's OAuth endpoints: authorization codes, the token exchange and
// refresh, token information, logout and the renewal of the portal's session cookie. Tokens travel
// as query or form items, never as a bearer header; the token endpoint gets the client's own id and
// secret, both read once per process.

#include "services/rest/AuthPortalResponses.h"
#include "services/rest/VelmarClientFactory.h"
#include "services/rest/VelmarServiceClient.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

namespace Velmar {
namespace Services {

class AuthPortalServiceClient : public VelmarServiceClient {
public:
    // "authentication_source" goes out when a source is given and either asked for or the client
    // is the PLX server.
    static AuthPortalAuthorizationCodeResponse* retrieveAuthorizationCode(const QString& accessToken,
                                                                          const QString& clientId,
                                                                          const QStringList& scopes,
                                                                          const QString& releaseType,
                                                                          const QString& authenticationSource,
                                                                          bool sendAuthenticationSource);
    // An empty redirect URI takes the setting's; extra items follow the fixed ones in key order.
    static AuthPortalTokensResponse* retrieveTokens(const QString& authorizationCode, const QString& redirectUri,
                                                    const QMap<QString, QString>& extraItems);
    // Sent also while the machine counts as offline.
    static AuthPortalTokensResponse* extendTokens(const QString& refreshToken);
    static AuthPortalTokenInfoResponse* retrieveAccessTokenInfo(const QString& accessToken);
    static AuthPortalIdTokenInfoResponse* retrieveIdTokenInfo(const QString& idToken);
    static AuthPortalSidCookieRefreshResponse* refreshSidCookie(const QString& accessToken);
    static AuthPortalLogoutTokenResponse* logoutToken(const QString& accessToken, const QString& clientId,
                                                      const QMap<QString, QString>& extraItems);

    ~AuthPortalServiceClient() override;

private:
    friend class VelmarClientFactory<AuthPortalServiceClient>;
    using Items = QList<QPair<QString, QString>>;

    // An empty URL takes the portal's from the settings.
    AuthPortalServiceClient(const QUrl& baseUrl, NetworkAccessManager* manager);

    QNetworkRequest queryRequest(const QString& servicePath, const Items& items) const;
    QNetworkRequest formRequest(const QString& servicePath) const;
    static QByteArray formBody(const Items& items);

    AuthPortalAuthorizationCodeResponse* retrieveAuthorizationCodePriv(const QString& servicePath,
                                                                       const QString& accessToken,
                                                                       const QString& clientId,
                                                                       const QStringList& scopes,
                                                                       const QString& releaseType,
                                                                       const QString& authenticationSource,
                                                                       bool sendAuthenticationSource) const;
    AuthPortalTokensResponse* retrieveTokensPriv(const QString& servicePath, const QString& authorizationCode,
                                                 const QString& redirectUri,
                                                 const QMap<QString, QString>& extraItems) const;
    AuthPortalTokensResponse* extendTokensPriv(const QString& refreshToken) const;
    AuthPortalTokenInfoResponse* retrieveAccessTokenInfoPriv(const QString& servicePath,
                                                             const QString& accessToken) const;
    AuthPortalIdTokenInfoResponse* retrieveIdTokenInfoPriv(const QString& servicePath, const QString& idToken) const;
    AuthPortalSidCookieRefreshResponse* refreshSidCookiePriv(const QString& servicePath,
                                                             const QString& accessToken) const;
    AuthPortalLogoutTokenResponse* logoutTokenPriv(const QString& servicePath, const QString& accessToken,
                                                   const QString& clientId,
                                                   const QMap<QString, QString>& extraItems) const;

    QString mClientId;
    QString mClientSecret;
};

} // namespace Services
} // namespace Velmar
