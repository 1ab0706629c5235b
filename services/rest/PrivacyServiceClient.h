#pragma once
// The client of the visibility service: who may see the signed-in user's profile and rich
// presence, and whether given friends show theirs to the user.

#include "services/rest/ApiValues.h"
#include "services/rest/VelmarAuthServiceClient.h"
#include "services/rest/VelmarClientFactory.h"

#include <QList>

namespace Velmar {
namespace Services {

class PrivacyVisibilityResponse;
class PrivacyFriendVisibilityResponse;
class PrivacyFriendsVisibilityResponse;

class PrivacyServiceClient : public VelmarAuthServiceClient {
public:
    static PrivacyVisibilityResponse* profilePrivacy(Session::SessionRef session);
    static PrivacyVisibilityResponse* richPresencePrivacy(Session::SessionRef session);
    static PrivacyVisibilityResponse* updateProfilePrivacy(Session::SessionRef session, ApiValues::visibility value);
    static PrivacyVisibilityResponse* updateRichPresence(Session::SessionRef session, ApiValues::visibility value);
    static PrivacyFriendVisibilityResponse* isFriendProfileVisibility(Session::SessionRef session, quint64 friendId);
    static PrivacyFriendVisibilityResponse* friendRichPresencePrivacy(Session::SessionRef session, quint64 friendId);
    static PrivacyFriendsVisibilityResponse* friendsProfileVisibility(Session::SessionRef session,
                                                                      const QList<quint64>& friendIds);

    ~PrivacyServiceClient() override;

private:
    friend class VelmarClientFactory<PrivacyServiceClient>;
    // An empty URL takes the friends service's from the settings.
    PrivacyServiceClient(const QUrl& url, NetworkAccessManager* manager);

    QNetworkRequest request(Session::SessionRef session, const QString& suffix, bool plainText = false) const;
    PrivacyVisibilityResponse* getVisibilityPriv(Session::SessionRef session, const QString& suffix) const;
    PrivacyVisibilityResponse* postVisibilityPriv(Session::SessionRef session, const QString& suffix,
                                                  ApiValues::visibility value) const;
    PrivacyFriendVisibilityResponse* getFriendVisibilityPriv(Session::SessionRef session, const QString& suffix) const;
    PrivacyFriendsVisibilityResponse* friendsProfileVisibilityPriv(Session::SessionRef session,
                                                                   const QList<quint64>& friendIds) const;
    static QByteArray visibilitySetting(ApiValues::visibility value);
};

} // namespace Services
} // namespace Velmar
