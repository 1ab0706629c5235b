#pragma once
// The enumerated values that the social and privacy services name by fixed words on the wire.

namespace Velmar {
namespace Services {

namespace ApiValues {

enum avatarType { avatarNormal = 1, avatarOfficial = 2, avatarPremium = 3, avatarElite = 4 };
enum imageStatus { imageEditing = 1, imageApproved = 2, imageAll = 3 };
enum imageType { imageJpeg = 0, imageBmp = 1, imagePng = 2, imageGif = 3 };
enum searchOptionType {
    searchXbox = 0,
    searchPs3 = 1,
    searchFacebook = 2,
    searchFullName = 3,
    searchGamerName = 4,
    searchEmail = 5,
};
enum profileResponseType { profileFull = 0, profileMin = 1 };
enum visibility { Everyone = 1, FriendsOfFriends = 2, Friends = 3, NoOne = 4 };
// The groups of the social service's per-user settings; ALL names the whole collection.
enum privacySettingCategory {
    ALL = 1,
    ACCOUNT = 2,
    GENERAL = 3,
    NOTIFICATION = 4,
    PRIVACY = 5,
    INGAME = 6,
    HIDDENGAMES = 7,
    FAVORITEGAMES = 8,
    TELEMETRYOPTOUT = 9,
    ENABLELUMO = 10,
    ENABLECLOUDSAVING = 11,
    BROADCASTING = 12,
};

} // namespace ApiValues

enum HttpVerb { HttpVerbInvalid = 0, HttpVerbGet = 1, HttpVerbPut = 2, HttpVerbPost = 3, HttpVerbDelete = 4 };

} // namespace Services
} // namespace Velmar
