#pragma once
// The client of the social and user service: user records, another user's friends, games and
// achievement sharing, the user's application settings, privacy settings and search options, EULA
// acceptance and abuse reports.

#include "services/rest/ApiValues.h"
#include "services/rest/RequestClientBase.h"
#include "services/rest/VelmarClientFactory.h"

#include <QList>
#include <QVector>

namespace Velmar {
namespace Services {

class AppSettingsResponse;
class PrivacyGetSettingResponse;
class SearchOptionsResponse;
class SetSearchOptionsResponse;
class ShareAchievementsResponse;
class UserFriendsResponse;
class UserGamesResponse;
class UserResponse;
class VelmarAuthServiceResponse;
class VelmarServiceResponse;

class FerroServiceClient : public RequestClientBase {
public:
    // A fixed underlying type: callers may pass values outside the table, which are sent as empty text.
    enum ReportContentType : int { ContentName, ContentAvatar, ContentCustomGameName, ContentRoomName, ContentInGame };
    enum ReportReason : int {
        ChildSolicitation,
        TerroristThreat,
        ClientHack,
        Harassment,
        Spam,
        Cheating,
        OffensiveContent,
        SuicideThreat
    };

    // Sent while the user is offline by choice as long as the machine is online.
    static AppSettingsResponse* appSettings(Session::SessionRef session);
    static VelmarServiceResponse* eulaAccepted(Session::SessionRef session, const QString& userId,
                                               const QString& softwareId, const QString& eulaId,
                                               const QString& eulaName);
    static VelmarAuthServiceResponse* reportUser(Session::SessionRef session, quint64 userId,
                                                 ReportContentType contentType, ReportReason reason,
                                                 QString location, QString comments);
    static SearchOptionsResponse* searchOptions(Session::SessionRef session);
    static SetSearchOptionsResponse* setSearchOptions(Session::SessionRef session, QVector<QString>& options);
    static ShareAchievementsResponse* shareAchievements(Session::SessionRef session, quint64 userId);
    // The signed-in user.
    static UserResponse* user(Session::SessionRef session);
    static UserResponse* user(Session::SessionRef session, quint64 userId);
    // One request, and one response in the list, per five ids.
    static QList<UserResponse*> user(Session::SessionRef session, const QList<quint64>& userIds);
    static UserFriendsResponse* userFriends(Session::SessionRef session, quint64 userId);
    static UserGamesResponse* userGames(Session::SessionRef session, quint64 userId);

    // ALL, and any value outside the categories, reads the whole collection.
    static PrivacyGetSettingResponse* privacySetting(Session::SessionRef session,
                                                     ApiValues::privacySettingCategory category);
    static VelmarServiceResponse* setPrivacySetting(Session::SessionRef session,
                                                    ApiValues::privacySettingCategory category,
                                                    const QString& value);

    ~FerroServiceClient() override;

private:
    friend class VelmarClientFactory<FerroServiceClient>;
    // An empty URL takes the service's from the settings.
    FerroServiceClient(const QUrl& url, NetworkAccessManager* manager);

    PrivacyGetSettingResponse* privacySettingPriv(Session::SessionRef session,
                                                  ApiValues::privacySettingCategory category) const;
    VelmarServiceResponse* setPrivacySettingPriv(Session::SessionRef session,
                                                 ApiValues::privacySettingCategory category,
                                                 const QString& value) const;
    QNetworkRequest privacyRequest(Session::SessionRef session, ApiValues::privacySettingCategory category) const;
    AppSettingsResponse* appSettingsPriv(Session::SessionRef session) const;
    VelmarServiceResponse* eulaAcceptRequest(Session::SessionRef session, const QString& userId,
                                             const QString& softwareId, const QString& eulaId,
                                             const QString& eulaName) const;
    VelmarAuthServiceResponse* reportUserPriv(Session::SessionRef session, quint64 userId,
                                              ReportContentType contentType, ReportReason reason,
                                              const QString& location, const QString& comments) const;

    // A GET of the service path with the standard headers, answered by a `Response`.
    template <typename Response>
    Response* get(Session::SessionRef session, const QString& servicePath,
                  const QMap<QString, QString>& query = QMap<QString, QString>()) const;
    SetSearchOptionsResponse* putOptions(Session::SessionRef session, const QString& servicePath,
                                         const QVector<QString>& options) const;
    // "/users/<own id>/other/<userId>/<resource>".
    static QString otherUserPath(Session::SessionRef session, quint64 userId, const char* resource);
    static QString reportContentTypeName(ReportContentType type);
    static QString reportReasonName(ReportReason reason);
};

} // namespace Services
} // namespace Velmar
