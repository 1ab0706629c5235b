#include "services/rest/FerroServiceClient.h"

#include "services/common/XmlUtil.h"
#include "services/rest/ApiValueMaps.h"
#include "services/rest/FerroSettingsResponses.h"
#include "services/rest/FerroUserResponses.h"
#include "services/rest/PrivacyGetSettingResponse.h"
#include "services/rest/VelmarAuthServiceResponse.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDomDocument>
#include <QUrlQuery>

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

// Every byte but ASCII letters and digits as %XX, so that a value stays within its one path segment.
QString segmentEncoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArray(), "-._~:/?#[]@!$&'()*+,;="));
}

const int kUsersPerRequest = 5;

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

AppSettingsResponse* FerroServiceClient::appSettings(Session::SessionRef session)
{
    return ferroClient()->appSettingsPriv(session);
}

VelmarServiceResponse* FerroServiceClient::eulaAccepted(Session::SessionRef session, const QString& userId,
                                                        const QString& softwareId, const QString& eulaId,
                                                        const QString& eulaName)
{
    return ferroClient()->eulaAcceptRequest(session, userId, softwareId, eulaId, eulaName);
}

VelmarAuthServiceResponse* FerroServiceClient::reportUser(Session::SessionRef session, quint64 userId,
                                                          ReportContentType contentType, ReportReason reason,
                                                          QString location, QString comments)
{
    return ferroClient()->reportUserPriv(session, userId, contentType, reason, location, comments);
}

SearchOptionsResponse* FerroServiceClient::searchOptions(Session::SessionRef session)
{
    return ferroClient()->get<SearchOptionsResponse>(
        session, QStringLiteral("/users/%1/searchOptions").arg(Session::SessionService::corvaneUser(session)));
}

SetSearchOptionsResponse* FerroServiceClient::setSearchOptions(Session::SessionRef session, QVector<QString>& options)
{
    return ferroClient()->putOptions(
        session, QStringLiteral("/users/%1/searchOptions").arg(Session::SessionService::corvaneUser(session)), options);
}

ShareAchievementsResponse* FerroServiceClient::shareAchievements(Session::SessionRef session, quint64 userId)
{
    return ferroClient()->get<ShareAchievementsResponse>(session,
                                                         otherUserPath(session, userId, "shareAchievements"));
}

UserResponse* FerroServiceClient::user(Session::SessionRef session)
{
    return ferroClient()->get<UserResponse>(
        session, QStringLiteral("/users/%1").arg(Session::SessionService::corvaneUser(session)));
}

UserResponse* FerroServiceClient::user(Session::SessionRef session, quint64 userId)
{
    return ferroClient()->get<UserResponse>(session, QStringLiteral("/users/%1").arg(userId));
}

QList<UserResponse*> FerroServiceClient::user(Session::SessionRef session, const QList<quint64>& userIds)
{
    QList<UserResponse*> responses;
    for (int first = 0; first < userIds.size(); first += kUsersPerRequest) {
        QStringList batch;
        for (int i = first; i < userIds.size() && i < first + kUsersPerRequest; ++i)
            batch.append(QString::number(userIds[i]));
        QMap<QString, QString> query;
        query.insert(QStringLiteral("userIds"), batch.join(QLatin1Char(',')));
        responses.append(ferroClient()->get<UserResponse>(session, QStringLiteral("/users"), query));
    }
    return responses;
}

UserFriendsResponse* FerroServiceClient::userFriends(Session::SessionRef session, quint64 userId)
{
    return ferroClient()->get<UserFriendsResponse>(session, otherUserPath(session, userId, "friends"));
}

UserGamesResponse* FerroServiceClient::userGames(Session::SessionRef session, quint64 userId)
{
    return ferroClient()->get<UserGamesResponse>(session, otherUserPath(session, userId, "games"));
}

AppSettingsResponse* FerroServiceClient::appSettingsPriv(Session::SessionRef session) const
{
    const QNetworkRequest request = buildRequest(
        session, QStringLiteral("/users/%1/appSettings").arg(Session::SessionService::corvaneUser(session)),
        QMap<QString, QString>());
    return new AppSettingsResponse(getNonAuth(request, false));
}

VelmarServiceResponse* FerroServiceClient::eulaAcceptRequest(Session::SessionRef session, const QString& userId,
                                                             const QString& softwareId, const QString& eulaId,
                                                             const QString& eulaName) const
{
    // The ids are encoded like the other two values: a "/" or ".." in one would otherwise
    // address another resource. Letters and digits, all that real ids hold, stay as they are.
    QString path = QStringLiteral("user/{userId}/softwareId/{softwareId}/eulaId/{eulaId}/eulaName/{eulaName}");
    path.replace(QLatin1String("{userId}"), segmentEncoded(userId));
    path.replace(QLatin1String("{softwareId}"), segmentEncoded(softwareId));
    path.replace(QLatin1String("{eulaId}"), segmentEncoded(eulaId));
    path.replace(QLatin1String("{eulaName}"), segmentEncoded(eulaName));
    QNetworkRequest request(urlForServicePath(path));
    request.setRawHeader("AuthToken", Session::SessionService::accessToken(session).token().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    return new VelmarAuthServiceResponse(putAuth(session, request, QByteArray()));
}

VelmarAuthServiceResponse* FerroServiceClient::reportUserPriv(Session::SessionRef session, quint64 userId,
                                                              ReportContentType contentType, ReportReason reason,
                                                              const QString& location,
                                                              const QString& comments) const
{
    QNetworkRequest request = buildRequest(
        session, QStringLiteral("/users/%1/reportUser/%2").arg(Session::SessionService::corvaneUser(session)).arg(userId),
        QMap<QString, QString>());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/xml"));
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("reportUser"));
    document.appendChild(root);
    Util::XmlUtil::setString(root, QStringLiteral("contentType"), reportContentTypeName(contentType));
    Util::XmlUtil::setString(root, QStringLiteral("reportReason"), reportReasonName(reason));
    if (!location.isEmpty())
        Util::XmlUtil::setString(root, QStringLiteral("location"), location);
    if (!comments.isEmpty())
        Util::XmlUtil::setString(root, QStringLiteral("comments"), comments);
    return new VelmarAuthServiceResponse(postAuth(session, request, document.toByteArray(1)));
}

template <typename Response>
Response* FerroServiceClient::get(Session::SessionRef session, const QString& servicePath,
                                  const QMap<QString, QString>& query) const
{
    return new Response(getAuth(session, buildRequest(session, servicePath, query)));
}

SetSearchOptionsResponse* FerroServiceClient::putOptions(Session::SessionRef session, const QString& servicePath,
                                                         const QVector<QString>& options) const
{
    QDomDocument document;
    document.appendChild(
        document.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")));
    QDomElement root = document.createElement(QStringLiteral("options"));
    document.appendChild(root);
    for (const QString& option : options)
        Util::XmlUtil::setString(root, QStringLiteral("option"), option);
    const QNetworkRequest request = buildRequest(session, servicePath, QMap<QString, QString>());
    return new SetSearchOptionsResponse(putAuth(session, request, document.toByteArray(1)));
}

QString FerroServiceClient::otherUserPath(Session::SessionRef session, quint64 userId, const char* resource)
{
    return QStringLiteral("/users/%1/other/%2/%3")
        .arg(Session::SessionService::corvaneUser(session))
        .arg(userId)
        .arg(QLatin1String(resource));
}

QString FerroServiceClient::reportContentTypeName(ReportContentType type)
{
    switch (type) {
    case ContentName:
        return QStringLiteral("NAME");
    case ContentAvatar:
        return QStringLiteral("Avatar");
    case ContentCustomGameName:
        return QStringLiteral("Custom Game Name");
    case ContentRoomName:
        return QStringLiteral("Room Name");
    case ContentInGame:
        return QStringLiteral("In Game");
    }
    return QString();
}

QString FerroServiceClient::reportReasonName(ReportReason reason)
{
    switch (reason) {
    case ChildSolicitation:
        return QStringLiteral("Child Solicitation");
    case TerroristThreat:
        return QStringLiteral("Terrorist Threat");
    case ClientHack:
        return QStringLiteral("Client Hack");
    case Harassment:
        return QStringLiteral("Harassment");
    case Spam:
        return QStringLiteral("SPAM");
    case Cheating:
        return QStringLiteral("Cheating");
    case OffensiveContent:
        return QStringLiteral("Offensive Content");
    case SuicideThreat:
        return QStringLiteral("Suicide Threat");
    }
    return QString();
}

} // namespace Services
} // namespace Velmar
