#include "services/rest/PrivacyServiceClient.h"

#include "services/rest/ApiValueMaps.h"
#include "services/rest/PrivacyFriendVisibilityResponse.h"
#include "services/rest/PrivacyFriendsVisibilityResponse.h"
#include "services/rest/PrivacyVisibilityResponse.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

namespace Velmar {
namespace Services {

namespace {

PrivacyServiceClient* privacyClient()
{
    return VelmarClientFactory<PrivacyServiceClient>::instance();
}

QString friendIdsText(const QList<quint64>& ids)
{
    QString text;
    for (quint64 id : ids)
        text += QString::number(id) + QLatin1Char(';');
    text.chop(1);
    return text;
}

} // namespace

PrivacyServiceClient::PrivacyServiceClient(const QUrl& url, NetworkAccessManager* manager)
    : VelmarAuthServiceClient(manager)
{
    setBaseUrl(url.isEmpty() ? QUrl(readSetting(SETTING_FriendsURL).toString() + QStringLiteral("/friends/user"))
                             : url);
}

PrivacyServiceClient::~PrivacyServiceClient() = default;

PrivacyVisibilityResponse* PrivacyServiceClient::profilePrivacy(Session::SessionRef session)
{
    return privacyClient()->getVisibilityPriv(session, QStringLiteral("/visibility"));
}

PrivacyVisibilityResponse* PrivacyServiceClient::richPresencePrivacy(Session::SessionRef session)
{
    return privacyClient()->getVisibilityPriv(session, QStringLiteral("/richpresenceprivacy"));
}

PrivacyVisibilityResponse* PrivacyServiceClient::updateProfilePrivacy(Session::SessionRef session,
                                                                      ApiValues::visibility value)
{
    return privacyClient()->postVisibilityPriv(session, QStringLiteral("/visibility"), value);
}

PrivacyVisibilityResponse* PrivacyServiceClient::updateRichPresence(Session::SessionRef session,
                                                                    ApiValues::visibility value)
{
    return privacyClient()->postVisibilityPriv(session, QStringLiteral("/richpresenceprivacy"), value);
}

PrivacyFriendVisibilityResponse* PrivacyServiceClient::isFriendProfileVisibility(Session::SessionRef session,
                                                                                 quint64 friendId)
{
    return privacyClient()->getFriendVisibilityPriv(session, QStringLiteral("/visibility/friend/") + QString::number(friendId));
}

PrivacyFriendVisibilityResponse* PrivacyServiceClient::friendRichPresencePrivacy(Session::SessionRef session,
                                                                                 quint64 friendId)
{
    return privacyClient()->getFriendVisibilityPriv(
        session, QStringLiteral("/richPresenceVisibility/friend/") + QString::number(friendId));
}

PrivacyFriendsVisibilityResponse* PrivacyServiceClient::friendsProfileVisibility(Session::SessionRef session,
                                                                                 const QList<quint64>& friendIds)
{
    return privacyClient()->friendsProfileVisibilityPriv(session, friendIds);
}

QNetworkRequest PrivacyServiceClient::request(Session::SessionRef session, const QString& suffix, bool plainText) const
{
    QNetworkRequest request(urlForServicePath(escapedCorvaneId(session) + suffix));
    if (plainText)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    request.setRawHeader("AuthToken", sessionToken(session).toUtf8());
    return request;
}

PrivacyVisibilityResponse* PrivacyServiceClient::getVisibilityPriv(Session::SessionRef session,
                                                                   const QString& suffix) const
{
    return new PrivacyVisibilityResponse(getAuth(session, request(session, suffix)));
}

PrivacyVisibilityResponse* PrivacyServiceClient::postVisibilityPriv(Session::SessionRef session, const QString& suffix,
                                                                    ApiValues::visibility value) const
{
    return new PrivacyVisibilityResponse(postAuth(session, request(session, suffix, true), visibilitySetting(value)));
}

PrivacyFriendVisibilityResponse* PrivacyServiceClient::getFriendVisibilityPriv(Session::SessionRef session,
                                                                               const QString& suffix) const
{
    return new PrivacyFriendVisibilityResponse(getAuth(session, request(session, suffix)));
}

PrivacyFriendsVisibilityResponse* PrivacyServiceClient::friendsProfileVisibilityPriv(
    Session::SessionRef session, const QList<quint64>& friendIds) const
{
    return new PrivacyFriendsVisibilityResponse(
        getAuth(session, request(session, QStringLiteral("/visibility/friends/") + friendIdsText(friendIds))));
}

QByteArray PrivacyServiceClient::visibilitySetting(ApiValues::visibility value)
{
    Visibility();
    return VisibilityMap::name(value).toUtf8();
}

} // namespace Services
} // namespace Velmar
