#include "services/rest/ApiValueMaps.h"

namespace Velmar {
namespace Services {

// Each table is filled by the constructor of its one object; C++ makes that object once, also
// when several threads ask for it first at the same time.

AvatarTypesMap::AvatarTypesMap()
{
    add(ApiValues::avatarNormal, QStringLiteral("normal"));
    add(ApiValues::avatarOfficial, QStringLiteral("official"));
    add(ApiValues::avatarPremium, QStringLiteral("premium"));
    add(ApiValues::avatarElite, QStringLiteral("elite"));
}

HttpVerbMap::HttpVerbMap()
{
    add(HttpVerbInvalid, QStringLiteral("INVALID"));
    add(HttpVerbGet, QStringLiteral("GET"));
    add(HttpVerbPut, QStringLiteral("PUT"));
    add(HttpVerbPost, QStringLiteral("POST"));
    add(HttpVerbDelete, QStringLiteral("DELETE"));
}

ImageStatusMap::ImageStatusMap()
{
    add(ApiValues::imageEditing, QStringLiteral("editing"));
    add(ApiValues::imageApproved, QStringLiteral("approved"));
    add(ApiValues::imageAll, QStringLiteral("all"));
}

ImageTypesMap::ImageTypesMap()
{
    add(ApiValues::imageJpeg, QStringLiteral("JPEG"));
    add(ApiValues::imageBmp, QStringLiteral("BMP"));
    add(ApiValues::imagePng, QStringLiteral("PNG"));
    add(ApiValues::imageGif, QStringLiteral("GIF"));
}

PrivacySearchOptionsMap::PrivacySearchOptionsMap()
{
    add(ApiValues::searchXbox, QStringLiteral("XBOX"));
    add(ApiValues::searchPs3, QStringLiteral("PS3"));
    add(ApiValues::searchFacebook, QStringLiteral("FACEBOOK"));
    add(ApiValues::searchFullName, QStringLiteral("FullName"));
    add(ApiValues::searchGamerName, QStringLiteral("GamerName"));
    add(ApiValues::searchEmail, QStringLiteral("Email"));
}

ProfileResponseTypeMap::ProfileResponseTypeMap()
{
    add(ApiValues::profileFull, QStringLiteral("full"));
    add(ApiValues::profileMin, QStringLiteral("min"));
}

VisibilityMap::VisibilityMap()
{
    add(ApiValues::Everyone, QStringLiteral("Everyone"));
    add(ApiValues::FriendsOfFriends, QStringLiteral("FriendsOfFriends"));
    add(ApiValues::Friends, QStringLiteral("Friends"));
    add(ApiValues::NoOne, QStringLiteral("NoOne"));
}

PrivacySettingMap::PrivacySettingMap()
{
    add(ApiValues::ALL, QByteArray(""));
    add(ApiValues::ACCOUNT, QByteArray("ACCOUNT"));
    add(ApiValues::GENERAL, QByteArray("GENERAL"));
    add(ApiValues::NOTIFICATION, QByteArray("NOTIFICATION"));
    add(ApiValues::PRIVACY, QByteArray("PRIVACY"));
    add(ApiValues::INGAME, QByteArray("INGAME"));
    add(ApiValues::HIDDENGAMES, QByteArray("HIDDENGAMES"));
    add(ApiValues::FAVORITEGAMES, QByteArray("FAVORITEGAMES"));
    add(ApiValues::TELEMETRYOPTOUT, QByteArray("TELEMETRYOPTOUT"));
    add(ApiValues::ENABLELUMO, QByteArray("ENABLELUMO"));
    add(ApiValues::ENABLECLOUDSAVING, QByteArray("ENABLECLOUDSAVING"));
    add(ApiValues::BROADCASTING, QByteArray("BROADCASTING"));
}

const AvatarTypesMap& avatarTypes()
{
    static const AvatarTypesMap map;
    return map;
}

const HttpVerbMap& httpVerbMap()
{
    static const HttpVerbMap map;
    return map;
}

const ImageStatusMap& ImageStatus()
{
    static const ImageStatusMap map;
    return map;
}

const ImageTypesMap& imageTypes()
{
    static const ImageTypesMap map;
    return map;
}

const PrivacySearchOptionsMap& SearchOptions()
{
    static const PrivacySearchOptionsMap map;
    return map;
}

const ProfileResponseTypeMap& profileResponseTypes()
{
    static const ProfileResponseTypeMap map;
    return map;
}

const VisibilityMap& Visibility()
{
    static const VisibilityMap map;
    return map;
}

const PrivacySettingMap& privSettingsMap()
{
    static const PrivacySettingMap map;
    return map;
}

const FriendsProfileMap& friendsProfiles()
{
    static const FriendsProfileMap map;
    return map;
}

} // namespace Services
} // namespace Velmar
