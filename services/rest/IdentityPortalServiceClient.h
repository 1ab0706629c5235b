#pragma once
// The client of the account service's identity and commerce endpoints: the signed-in account's
// record, personas, profile information, user ids by display name or e-mail address, entitlement
// refreshes and the two steps of a Steam checkout. Every request carries the caller's OAuth
// access token as a bearer token and goes out only while the machine is online.

#include "services/rest/IdentityPortalResponses.h"
#include "services/rest/VelmarClientFactory.h"
#include "services/rest/VelmarServiceClient.h"

#include <QList>
#include <QPair>
#include <QStringList>

namespace Velmar {
namespace Services {

class IdentityPortalServiceClient : public VelmarServiceClient {
public:
    using ProfileInfoCategory = IdentityPortalUserProfileUrlsResponse::ProfileInfoCategory;

    // An empty namespace asks the default one.
    static IdentityPortalExpandedPersonasResponse* expandedPersonas(const QString& accessToken, qint64 pid,
                                                                    const QString& namespaceName = QString());
    static IdentityPortalPersonasResponse* personas(const QString& accessToken, qint64 pid,
                                                    const QString& namespaceName = QString());
    // `identityPath` is the rest of the path after "/identity", starting with "/"; a path that
    // could leave that resource (".."), or carries a query or fragment, is refused: the response
    // fails without a request.
    static IdentityPortalPersonasResponse2* personas2(const QString& accessToken, const QString& identityPath,
                                                      const QString& namespaceName = QString());
    static IdentityPortalPersonasResponse* personasByYarroID(const QString& accessToken, const QString& yarroId);
    static IdentityPortalUserIdResponse* pidByYarroID(const QString& accessToken, const QString& yarroId);
    static IdentityPortalUserIdResponse* pidByEmail(const QString& accessToken, const QString& email);
    static IdentityPortalUserResponse* retrieveUserInfoByToken(const QString& accessToken);
    static IdentityPortalUserResponse* retrieveUserInfoByPid(const QString& accessToken, qint64 pid);
    static IdentityPortalUserNameResponse* retrieveUserName(const QString& identityPath, const QString& accessToken);
    static IdentityPortalExpandedNameProfilesResponse* retrieveExpandedNameProfiles(const QString& accessToken,
                                                                                    qint64 pid);
    // A category outside the nine asks every category.
    static IdentityPortalUserProfileUrlsResponse* retrieveUserProfileUrls(const QString& accessToken, qint64 pid,
                                                                          ProfileInfoCategory category);
    static IdentityPortalUserProfileUrlsResponse* updateUserName(const QString& identityPath,
                                                                 const QString& accessToken,
                                                                 const QString& firstName, const QString& lastName);
    static IdentityPortalEntitlementResponse* refreshExternalEntitlements(const QString& accessToken,
                                                                          const QString& id);
    static IdentityPortalEntitlementResponse* refreshExternalEntitlementsByUser(const QString& accessToken,
                                                                                const QString& pid,
                                                                                bool bypassCache);
    // `identityList` asks the account's entitlement list, otherwise the commerce refresh.
    static IdentityPortalSteamSubscriptionEntitlementResponse*
    retrieveSteamSubscriptionEntitlement(const QString& accessToken, const QString& pid, bool identityList);
    static InitiateSteamMtxTransactionResponse* initiateSteamMtxTransaction(const QString& accessToken,
                                                                            const QStringList& offerIds,
                                                                            const QString& gameId,
                                                                            const QString& locale,
                                                                            const QString& personaId,
                                                                            const QString& currency);
    static FinalizeSteamMtxTransactionResponse* finalizeSteamMtxTransaction(const QString& accessToken,
                                                                            quint64 orderId, bool confirmed);

    ~IdentityPortalServiceClient() override;

private:
    friend class VelmarClientFactory<IdentityPortalServiceClient>;
    using Items = QList<QPair<QString, QString>>;

    // An empty URL takes the portal's from the settings.
    IdentityPortalServiceClient(const QUrl& baseUrl, NetworkAccessManager* manager);

    static void setHeader(const QString& accessToken, QNetworkRequest& request);
    static QString profileInfoCategoryToString(ProfileInfoCategory category);
    static QString namespaceOrDefault(const QString& namespaceName);

    // The base URL's text joined to the path, the query items after any the path holds, the extra
    // headers set to "true" and the bearer token.
    QNetworkRequest request(const QString& servicePath, const Items& items, const QList<QByteArray>& headers,
                            const QString& accessToken) const;
    QNetworkReply* get(const QString& servicePath, const Items& items, const QList<QByteArray>& headers,
                       const QString& accessToken) const;
    // A failed reply in place of a request for a path that does not stay below "/identity".
    QNetworkReply* checkedIdentityGet(const QString& identityPath, const Items& items,
                                      const QString& accessToken) const;

    IdentityPortalExpandedPersonasResponse* expandedPersonasPriv(const QString& servicePath,
                                                                 const QString& accessToken,
                                                                 const QString& namespaceName) const;
    IdentityPortalPersonasResponse* personasPriv(const QString& servicePath, const QString& accessToken,
                                                 const QString& namespaceName) const;
    IdentityPortalPersonasResponse2* personas2Priv(const QString& servicePath, const QString& accessToken,
                                                   const QString& identityPath,
                                                   const QString& namespaceName) const;
    IdentityPortalPersonasResponse* personasByYarroIDPriv(const QString& servicePath, const QString& accessToken,
                                                          const QString& yarroId) const;
    IdentityPortalUserIdResponse* pidByYarroIDPriv(const QString& servicePath, const QString& accessToken,
                                                   const QString& yarroId) const;
    IdentityPortalUserIdResponse* pidByEmailPriv(const QString& servicePath, const QString& accessToken,
                                                 const QString& email) const;
    IdentityPortalUserResponse* retrieveUserInfoPriv(const QString& servicePath, const QString& accessToken) const;
    IdentityPortalUserNameResponse* retrieveUserNamePriv(const QString& servicePath, const QString& identityPath,
                                                         const QString& accessToken) const;
    IdentityPortalExpandedNameProfilesResponse* retrieveExpandedNameProfilesPriv(const QString& servicePath,
                                                                                 const QString& accessToken) const;
    IdentityPortalUserProfileUrlsResponse* retrieveUserProfileUrlsPriv(const QString& servicePath,
                                                                       const QString& accessToken,
                                                                       ProfileInfoCategory category) const;
    IdentityPortalUserProfileUrlsResponse* updateUserNamePriv(const QString& servicePath,
                                                              const QString& identityPath,
                                                              const QString& accessToken,
                                                              const QString& firstName,
                                                              const QString& lastName) const;
    IdentityPortalEntitlementResponse* refreshExternalEntitlementsPriv(const QString& servicePath,
                                                                       const QString& accessToken,
                                                                       bool bypassCache) const;
    IdentityPortalSteamSubscriptionEntitlementResponse*
    retrieveSteamSubscriptionEntitlementPriv(const QString& servicePath, const QString& accessToken) const;
    InitiateSteamMtxTransactionResponse* initiateSteamMtxTransactionPriv(const QString& servicePath,
                                                                         const QString& accessToken,
                                                                         const QStringList& offerIds,
                                                                         const QString& gameId,
                                                                         const QString& locale,
                                                                         const QString& personaId,
                                                                         const QString& currency) const;
    FinalizeSteamMtxTransactionResponse* finalizeSteamMtxTransactionPriv(const QString& servicePath,
                                                                         const QString& accessToken,
                                                                         quint64 orderId, bool confirmed) const;
};

} // namespace Services
} // namespace Velmar
