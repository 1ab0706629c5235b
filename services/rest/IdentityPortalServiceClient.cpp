#include "services/rest/IdentityPortalServiceClient.h"

#include "services/config/JsonDocument.h"
#include "services/config/OnlineRecordIO.h"
#include "services/log/Logger.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QUrlQuery>

namespace Velmar {
namespace Services {

namespace {

const QString kDefaultNamespace = QStringLiteral("cem_yarro_id");
const QByteArray kExpandResults = "X-Expand-Results";
const QByteArray kIncludeUnderage = "X-Include-Underage";
const QByteArray kExtendedPids = "X-Extended-Pids";

IdentityPortalServiceClient* identityClient()
{
    return VelmarClientFactory<IdentityPortalServiceClient>::instance();
}

// An id as one path segment: whatever could end or leave the segment is percent-encoded.
QString segment(const QString& id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString withId(QString path, const QString& id)
{
    return path.replace(QLatin1String("%1"), id);
}

// A path below "/identity" that stays there: it starts with "/", climbs no level and carries no
// query or fragment of its own.
bool isIdentitySubPath(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1String("..")) &&
           !path.contains(QLatin1Char('?')) && !path.contains(QLatin1Char('#'));
}

// The first IPv4 address of the machine's interfaces that is not 127.0.0.1, else 127.0.0.1.
QString clientAddress()
{
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address != QHostAddress(QHostAddress::LocalHost))
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

} // namespace

IdentityPortalServiceClient::IdentityPortalServiceClient(const QUrl& baseUrl, NetworkAccessManager* manager)
    : VelmarServiceClient(manager)
{
    setBaseUrl(baseUrl.isEmpty() ? QUrl(readSetting(SETTING_IdentityPortalBaseUrl).toString()) : baseUrl);
}

IdentityPortalServiceClient::~IdentityPortalServiceClient() = default;

IdentityPortalExpandedPersonasResponse* IdentityPortalServiceClient::expandedPersonas(const QString& accessToken,
                                                                                      qint64 pid,
                                                                                      const QString& namespaceName)
{
    return identityClient()->expandedPersonasPriv(withId(QStringLiteral("/identity/pids/%1/personas"), QString::number(pid)),
                                          accessToken, namespaceName);
}

IdentityPortalPersonasResponse* IdentityPortalServiceClient::personas(const QString& accessToken, qint64 pid,
                                                                      const QString& namespaceName)
{
    return identityClient()->personasPriv(withId(QStringLiteral("/identity/pids/%1/personas"), QString::number(pid)),
                                  accessToken, namespaceName);
}

IdentityPortalPersonasResponse2* IdentityPortalServiceClient::personas2(const QString& accessToken,
                                                                        const QString& identityPath,
                                                                        const QString& namespaceName)
{
    return identityClient()->personas2Priv(QStringLiteral("/identity"), accessToken, identityPath, namespaceName);
}

IdentityPortalPersonasResponse* IdentityPortalServiceClient::personasByYarroID(const QString& accessToken,
                                                                               const QString& yarroId)
{
    return identityClient()->personasByYarroIDPriv(QStringLiteral("/identity/personas"), accessToken, yarroId);
}

IdentityPortalUserIdResponse* IdentityPortalServiceClient::pidByYarroID(const QString& accessToken,
                                                                        const QString& yarroId)
{
    return identityClient()->pidByYarroIDPriv(QStringLiteral("/identity/personas"), accessToken, yarroId);
}

IdentityPortalUserIdResponse* IdentityPortalServiceClient::pidByEmail(const QString& accessToken, const QString& email)
{
    return identityClient()->pidByEmailPriv(QStringLiteral("/identity/pids"), accessToken, email);
}

IdentityPortalUserResponse* IdentityPortalServiceClient::retrieveUserInfoByToken(const QString& accessToken)
{
    return identityClient()->retrieveUserInfoPriv(QStringLiteral("/identity/pids/me"), accessToken);
}

IdentityPortalUserResponse* IdentityPortalServiceClient::retrieveUserInfoByPid(const QString& accessToken, qint64 pid)
{
    return identityClient()->retrieveUserInfoPriv(withId(QStringLiteral("/identity/pids/%1"), QString::number(pid)),
                                          accessToken);
}

IdentityPortalUserNameResponse* IdentityPortalServiceClient::retrieveUserName(const QString& identityPath,
                                                                              const QString& accessToken)
{
    return identityClient()->retrieveUserNamePriv(QStringLiteral("/identity"), identityPath, accessToken);
}

IdentityPortalExpandedNameProfilesResponse*
IdentityPortalServiceClient::retrieveExpandedNameProfiles(const QString& accessToken, qint64 pid)
{
    return identityClient()->retrieveExpandedNameProfilesPriv(
        withId(QStringLiteral("/identity/pids/%1/profileinfo"), QString::number(pid)), accessToken);
}

IdentityPortalUserProfileUrlsResponse*
IdentityPortalServiceClient::retrieveUserProfileUrls(const QString& accessToken, qint64 pid,
                                                     ProfileInfoCategory category)
{
    return identityClient()->retrieveUserProfileUrlsPriv(
        withId(QStringLiteral("/identity/pids/%1/profileinfo"), QString::number(pid)), accessToken, category);
}

IdentityPortalUserProfileUrlsResponse* IdentityPortalServiceClient::updateUserName(const QString& identityPath,
                                                                                   const QString& accessToken,
                                                                                   const QString& firstName,
                                                                                   const QString& lastName)
{
    return identityClient()->updateUserNamePriv(QStringLiteral("/identity"), identityPath, accessToken, firstName, lastName);
}

IdentityPortalEntitlementResponse* IdentityPortalServiceClient::refreshExternalEntitlements(const QString& accessToken,
                                                                                            const QString& id)
{
    return identityClient()->refreshExternalEntitlementsPriv(
        withId(QStringLiteral("/commerce/refreshexternalentitlements/%1"), segment(id)), accessToken, false);
}

IdentityPortalEntitlementResponse*
IdentityPortalServiceClient::refreshExternalEntitlementsByUser(const QString& accessToken, const QString& pid,
                                                               bool bypassCache)
{
    return identityClient()->refreshExternalEntitlementsPriv(
        withId(QStringLiteral("/commerce/pids/%1/refreshexternalentitlements?status=ACTIVE"), segment(pid)),
        accessToken, bypassCache);
}

IdentityPortalSteamSubscriptionEntitlementResponse*
IdentityPortalServiceClient::retrieveSteamSubscriptionEntitlement(const QString& accessToken, const QString& pid,
                                                                  bool identityList)
{
    const QString path = identityList ? QStringLiteral("/identity/pids/%1/entitlements")
                                      : QStringLiteral("/commerce/pids/%1/refreshexternalentitlements");
    return identityClient()->retrieveSteamSubscriptionEntitlementPriv(withId(path, segment(pid)), accessToken);
}

InitiateSteamMtxTransactionResponse* IdentityPortalServiceClient::initiateSteamMtxTransaction(
    const QString& accessToken, const QStringList& offerIds, const QString& gameId, const QString& locale,
    const QString& personaId, const QString& currency)
{
    return identityClient()->initiateSteamMtxTransactionPriv(QStringLiteral("/firstpartycheckout/firstpartycheckout"),
                                                     accessToken, offerIds, gameId, locale, personaId, currency);
}

FinalizeSteamMtxTransactionResponse*
IdentityPortalServiceClient::finalizeSteamMtxTransaction(const QString& accessToken, quint64 orderId, bool confirmed)
{
    return identityClient()->finalizeSteamMtxTransactionPriv(QStringLiteral("/firstpartycheckout/firstpartycheckout"),
                                                     accessToken, orderId, confirmed);
}

void IdentityPortalServiceClient::setHeader(const QString& accessToken, QNetworkRequest& request)
{
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
}

QString IdentityPortalServiceClient::profileInfoCategoryToString(ProfileInfoCategory category)
{
    return IdentityPortalUserProfileUrlsResponse::categoryText(category);
}

QString IdentityPortalServiceClient::namespaceOrDefault(const QString& namespaceName)
{
    return namespaceName.isEmpty() ? kDefaultNamespace : namespaceName;
}

QNetworkRequest IdentityPortalServiceClient::request(const QString& servicePath, const Items& items,
                                                     const QList<QByteArray>& headers,
                                                     const QString& accessToken) const
{
    // 1-2. The texts are only joined: a base ending in "/" gives a double slash.
    QUrl url(baseUrl().toString() + servicePath, QUrl::TolerantMode);
    // 3. Items the path already holds stay first.
    QUrlQuery query(url);
    for (const auto& item : items)
        query.addQueryItem(item.first, item.second);
    url.setQuery(query);
    // 4.
    QNetworkRequest request(url);
    for (const QByteArray& header : headers)
        request.setRawHeader(header, "true");
    setHeader(accessToken, request);
    return request;
}

QNetworkReply* IdentityPortalServiceClient::get(const QString& servicePath, const Items& items,
                                                const QList<QByteArray>& headers, const QString& accessToken) const
{
    return getNonAuth(request(servicePath, items, headers, accessToken), false);
}

QNetworkReply* IdentityPortalServiceClient::checkedIdentityGet(const QString& identityPath, const Items& items,
                                                               const QString& accessToken) const
{
    if (!isIdentitySubPath(identityPath)) {
        LOG_ERROR << "Identity path refused: " << identityPath;
        return offlineReply(QNetworkAccessManager::GetOperation, QNetworkRequest());
    }
    return get(QStringLiteral("/identity") + identityPath, items, {}, accessToken);
}

IdentityPortalExpandedPersonasResponse*
IdentityPortalServiceClient::expandedPersonasPriv(const QString& servicePath, const QString& accessToken,
                                                  const QString& namespaceName) const
{
    return new IdentityPortalExpandedPersonasResponse(
        get(servicePath, {{QStringLiteral("namespaceName"), namespaceOrDefault(namespaceName)}}, {kExpandResults},
            accessToken));
}

IdentityPortalPersonasResponse* IdentityPortalServiceClient::personasPriv(const QString& servicePath,
                                                                          const QString& accessToken,
                                                                          const QString& namespaceName) const
{
    return new IdentityPortalPersonasResponse(
        get(servicePath, {{QStringLiteral("namespaceName"), namespaceOrDefault(namespaceName)}}, {}, accessToken));
}

IdentityPortalPersonasResponse2* IdentityPortalServiceClient::personas2Priv(const QString&,
                                                                            const QString& accessToken,
                                                                            const QString& identityPath,
                                                                            const QString& namespaceName) const
{
    return new IdentityPortalPersonasResponse2(checkedIdentityGet(
        identityPath, {{QStringLiteral("namespaceName"), namespaceOrDefault(namespaceName)}}, accessToken));
}

IdentityPortalPersonasResponse* IdentityPortalServiceClient::personasByYarroIDPriv(const QString& servicePath,
                                                                                   const QString& accessToken,
                                                                                   const QString& yarroId) const
{
    return new IdentityPortalPersonasResponse(get(
        servicePath,
        {{QStringLiteral("namespaceName"), kDefaultNamespace}, {QStringLiteral("displayName"), yarroId}}, {},
        accessToken));
}

IdentityPortalUserIdResponse* IdentityPortalServiceClient::pidByYarroIDPriv(const QString& servicePath,
                                                                            const QString& accessToken,
                                                                            const QString& yarroId) const
{
    return new IdentityPortalUserIdResponse(get(
        servicePath,
        {{QStringLiteral("namespaceName"), kDefaultNamespace}, {QStringLiteral("displayName"), yarroId}}, {},
        accessToken));
}

IdentityPortalUserIdResponse* IdentityPortalServiceClient::pidByEmailPriv(const QString& servicePath,
                                                                          const QString& accessToken,
                                                                          const QString& email) const
{
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(email));
    return new IdentityPortalUserIdResponse(get(servicePath, {{QStringLiteral("email"), encoded}}, {}, accessToken));
}

IdentityPortalUserResponse* IdentityPortalServiceClient::retrieveUserInfoPriv(const QString& servicePath,
                                                                              const QString& accessToken) const
{
    return new IdentityPortalUserResponse(get(servicePath, {}, {kIncludeUnderage, kExtendedPids}, accessToken));
}

IdentityPortalUserNameResponse* IdentityPortalServiceClient::retrieveUserNamePriv(const QString&,
                                                                                  const QString& identityPath,
                                                                                  const QString& accessToken) const
{
    return new IdentityPortalUserNameResponse(checkedIdentityGet(identityPath, {}, accessToken));
}

IdentityPortalExpandedNameProfilesResponse*
IdentityPortalServiceClient::retrieveExpandedNameProfilesPriv(const QString& servicePath,
                                                              const QString& accessToken) const
{
    return new IdentityPortalExpandedNameProfilesResponse(
        get(servicePath, {{QStringLiteral("profileInfoCategory"), QStringLiteral("NAME")}}, {kExpandResults},
            accessToken));
}

IdentityPortalUserProfileUrlsResponse*
IdentityPortalServiceClient::retrieveUserProfileUrlsPriv(const QString& servicePath, const QString& accessToken,
                                                         ProfileInfoCategory category) const
{
    Items items;
    const QString text = profileInfoCategoryToString(category);
    if (!text.isEmpty())
        items.append({QStringLiteral("profileInfoCategory"), text});
    return new IdentityPortalUserProfileUrlsResponse(get(servicePath, items, {}, accessToken));
}

IdentityPortalUserProfileUrlsResponse*
IdentityPortalServiceClient::updateUserNamePriv(const QString&, const QString& identityPath,
                                                const QString& accessToken, const QString& firstName,
                                                const QString& lastName) const
{
    if (!isIdentitySubPath(identityPath)) {
        LOG_ERROR << "Identity path refused: " << identityPath;
        return new IdentityPortalUserProfileUrlsResponse(
            offlineReply(QNetworkAccessManager::PutOperation, QNetworkRequest()));
    }
    // Written by a JSON writer, so that a name cannot add members of its own.
    QJsonObject names;
    names.insert(QStringLiteral("first_name"), firstName);
    names.insert(QStringLiteral("last_name"), lastName);
    QJsonObject body;
    body.insert(QStringLiteral("nameInfo"), names);
    const QNetworkRequest put = request(QStringLiteral("/identity") + identityPath, {}, {}, accessToken);
    return new IdentityPortalUserProfileUrlsResponse(
        putNonAuth(put, QJsonDocument(body).toJson(QJsonDocument::Compact)));
}

IdentityPortalEntitlementResponse*
IdentityPortalServiceClient::refreshExternalEntitlementsPriv(const QString& servicePath, const QString& accessToken,
                                                             bool bypassCache) const
{
    QList<QByteArray> headers;
    if (bypassCache)
        headers.append("X-Bypass-Inventory-Cache");
    return new IdentityPortalEntitlementResponse(get(servicePath, {}, headers, accessToken));
}

IdentityPortalSteamSubscriptionEntitlementResponse*
IdentityPortalServiceClient::retrieveSteamSubscriptionEntitlementPriv(const QString& servicePath,
                                                                      const QString& accessToken) const
{
    return new IdentityPortalSteamSubscriptionEntitlementResponse(
        get(servicePath,
            {{QStringLiteral("externalType"), QStringLiteral("STEAM_SUBSCRIPTION")},
             {QStringLiteral("status"), QStringLiteral("ACTIVE")}},
            {kExpandResults}, accessToken));
}

InitiateSteamMtxTransactionResponse* IdentityPortalServiceClient::initiateSteamMtxTransactionPriv(
    const QString& servicePath, const QString& accessToken, const QStringList& offerIds, const QString& gameId,
    const QString& locale, const QString& personaId, const QString& currency) const
{
    // 1.
    MtxTransactionT transaction;
    transaction.type = QStringLiteral("MTX");
    transaction.gameId = gameId;
    transaction.locale = locale;
    transaction.personaId = personaId;
    transaction.currency = currency;
    transaction.amount = offerIds.size();
    transaction.marketplaceAccountId = 0;
    // 2.
    transaction.ipAddress = clientAddress();
    // 3.
    for (const QString& offerId : offerIds) {
        OfferDescriptionT offer;
        offer.offerId = offerId;
        transaction.items.append(offer);
    }
    // 4.
    QByteArray body;
    if (INodeDocument* document = createJsonDocument()) {
        writeMtxTransaction(document, transaction);
        body = document->serialize();
        document->release();
    }
    // 5.
    QNetworkRequest post = request(servicePath, {}, {}, accessToken);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return new InitiateSteamMtxTransactionResponse(postNonAuth(post, body));
}

FinalizeSteamMtxTransactionResponse*
IdentityPortalServiceClient::finalizeSteamMtxTransactionPriv(const QString& servicePath, const QString& accessToken,
                                                             quint64 orderId, bool confirmed) const
{
    const QNetworkRequest put = request(
        servicePath,
        {{QStringLiteral("orderId"), QString::number(orderId)},
         {QStringLiteral("status"), confirmed ? QStringLiteral("CONFIRMED") : QStringLiteral("CANCELED")}},
        {}, accessToken);
    return new FinalizeSteamMtxTransactionResponse(putNonAuth(put, QByteArray()));
}

} // namespace Services
} // namespace Velmar
