#pragma once
// The process-wide tables between the services' enumerations and their wire words, each reached
// through its accessor, which fills it on first use.

#include "services/rest/ApiValues.h"
#include "services/rest/PropertiesMap.h"

#include <QByteArray>
#include <QString>

namespace Velmar {
namespace Services {

class AvatarTypesMap : public PropertiesMap<AvatarTypesMap, ApiValues::avatarType, QString> {
public:
    AvatarTypesMap();
};
class HttpVerbMap : public PropertiesMap<HttpVerbMap, HttpVerb, QString> {
public:
    HttpVerbMap();
};
class ImageStatusMap : public PropertiesMap<ImageStatusMap, ApiValues::imageStatus, QString> {
public:
    ImageStatusMap();
};
class ImageTypesMap : public PropertiesMap<ImageTypesMap, ApiValues::imageType, QString> {
public:
    ImageTypesMap();
};
class PrivacySearchOptionsMap : public PropertiesMap<PrivacySearchOptionsMap, ApiValues::searchOptionType, QString> {
public:
    PrivacySearchOptionsMap();
};
class ProfileResponseTypeMap
    : public PropertiesMap<ProfileResponseTypeMap, ApiValues::profileResponseType, QString> {
public:
    ProfileResponseTypeMap();
};
class VisibilityMap : public PropertiesMap<VisibilityMap, ApiValues::visibility, QString> {
public:
    VisibilityMap();
};
// The wire names are UTF-8 bytes; ALL's is empty.
class PrivacySettingMap : public PropertiesMap<PrivacySettingMap, ApiValues::privacySettingCategory, QByteArray> {
public:
    PrivacySettingMap();
};
// A friend's user id to whether the friend's profile is visible to the user; filled at run time.
class FriendsProfileMap : public PropertiesMap<FriendsProfileMap, QString, bool> {};

const AvatarTypesMap& avatarTypes();
const HttpVerbMap& httpVerbMap();
const ImageStatusMap& ImageStatus();
const ImageTypesMap& imageTypes();
const PrivacySearchOptionsMap& SearchOptions();
const ProfileResponseTypeMap& profileResponseTypes();
const VisibilityMap& Visibility();
const PrivacySettingMap& privSettingsMap();
const FriendsProfileMap& friendsProfiles();

} // namespace Services
} // namespace Velmar
