// The social service's XML answers: user records, friend and game lists, achievement sharing,
// application settings, search options and privacy settings.

#include "common/FuzzSupport.h"
#include "common/ResponseDriver.h"
#include "services/rest/FerroSettingsResponses.h"
#include "services/rest/FerroUserResponses.h"
#include "services/rest/PrivacyGetSettingResponse.h"

using namespace Velmar::Services;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = VelmarFuzz::bytes(data, size);

    VelmarFuzz::ExposedResponse<UserResponse> user(VelmarFuzz::idleAuthReply());
    if (user.parse(body) && user.users().isEmpty() && user.user().userId == 0)
        VelmarFuzz::check(body.contains("users"), "a single user read as such has an id");
    for (const User& listed : user.users())
        VelmarFuzz::check(listed.userId != 0, "listed users have an id");

    VelmarFuzz::ExposedResponse<UserFriendsResponse> friends(VelmarFuzz::idleAuthReply());
    if (!friends.parse(body))
        VelmarFuzz::check(friends.userFriends().isEmpty(), "a failed friend list leaves nothing");
    for (const UserFriendData& entry : friends.userFriends())
        VelmarFuzz::check(entry.firstName.isEmpty() == entry.lastName.isEmpty(), "friend names come in pairs");

    VelmarFuzz::ExposedResponse<UserGamesResponse> games(VelmarFuzz::idleAuthReply());
    if (!games.parse(body))
        VelmarFuzz::check(games.userGames().isEmpty(), "a failed game list leaves nothing");

    VelmarFuzz::ExposedResponse<ShareAchievementsResponse> share(VelmarFuzz::idleAuthReply());
    share.parse(body);

    VelmarFuzz::ExposedResponse<AppSettingsResponse> settings(VelmarFuzz::idleReply());
    VelmarFuzz::check(!settings.parse(body) || settings.appSettings().isValid(), "read application settings are valid");

    VelmarFuzz::ExposedResponse<SearchOptionsResponse> options(VelmarFuzz::idleAuthReply());
    VelmarFuzz::check(!options.parse(body) || !options.values().isEmpty(), "read search options are not empty");

    VelmarFuzz::ExposedResponse<PrivacyGetSettingResponse> privacy(VelmarFuzz::idleAuthReply());
    privacy.parse(body);
    return 0;
}
