// The setting definitions table: its size and make-up, counted over the table's own list, and
// the rows whose key, type or default is not what its identifier suggests, which stored files and
// callers rely on exactly as they stand.
#include "services/platform/PlatformServiceFolders.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/TestEnvironment.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <map>

using namespace Velmar::Services;

namespace {

const Setting* lookUp(const QString& key)
{
    const Setting* found = nullptr;
    return SettingsManager::getSettingByName(key, &found) ? found : nullptr;
}

TEST(SettingsTable, MakeUpOfTheWholeTable)
{
    const std::vector<SettingsTableRow> rows = settingsTableRows();
    ASSERT_EQ(rows.size(), 511u);

    std::map<int, int> types, scopes, mutabilities, encryptions;
    int fileLocal = 0;
    QSet<QString> lowerKeys;
    QSet<QString> identifiers;
    for (const SettingsTableRow& row : rows) {
        const Setting& definition = *row.definition;
        ++types[definition.type()];
        ++scopes[definition.scope()];
        ++mutabilities[definition.mutability()];
        ++encryptions[definition.encryption()];
        if (row.identifier)
            identifiers.insert(QString::fromLatin1(row.identifier));
        else
            ++fileLocal;
        lowerKeys.insert(definition.name().toLower());
        // Every definition, file-local or not, is reachable by its key.
        EXPECT_EQ(lookUp(definition.name()), &definition) << definition.name().toStdString();
        EXPECT_FALSE(definition.defaultValue().isNull()) << definition.name().toStdString();
        EXPECT_FALSE(definition.hasDefaultValueUpdated());
    }
    EXPECT_EQ(lowerKeys.size(), 511) << "keys must be unique without regard to case";
    EXPECT_EQ(identifiers.size(), 494);
    EXPECT_EQ(fileLocal, 17);
    EXPECT_EQ(types, (std::map<int, int> {{Variant::Bool, 133}, {Variant::Int, 101},
                                          {Variant::ULongLong, 15}, {Variant::Double, 2},
                                          {Variant::String, 258}, {Variant::StringList, 2}}));
    EXPECT_EQ(scopes, (std::map<int, int> {{Setting::LocalMachine, 370}, {Setting::LocalPerAccount, 21},
                                           {Setting::LocalUser, 112}, {Setting::ServerUser, 8}}));
    EXPECT_EQ(mutabilities, (std::map<int, int> {{Setting::ReadOnly, 351}, {Setting::ReadWrite, 160}}));
    EXPECT_EQ(encryptions, (std::map<int, int> {{Setting::NoEncryption, 494}, {Setting::Encrypted, 15},
                                                {Setting::EncryptedAES256, 2}}));
}

TEST(SettingsTable, IdentifiersAndKeysThatDiffer)
{
    struct Case {
        const Setting& definition;
        const char* key;
    };
    const Case cases[] = {
        {SETTING_ChatOnlineTimestamp, "ChatOnlineTimestamp "},
        {SETTING_NOTIFY_INVITEDACCEPTED, "PartyInviteDeclinedNotification"},
        {SETTING_NOTIFY_INVITEDECLINED, "PartyInviteAcceptedNotification"},
        {SETTING_RedeemCodeReturnURL, "RedeemCode.ReturnUrl"},
        {SETTING_EuPrivacyPolicyURL, "EuPrivacyPolicyKey"},
        {SETTING_PrivacyPolicyURL, "PrivacyPolicyKey"},
        {SETTING_ShowDebugMenu, "ShowDebugMenu"},
        {SETTING_UrlLibraryGameIds, "urlGameIds"},
        {SETTING_BROADCAST_TOKEN, "video_broadcast_token"},
        {SETTING_ServerSideEnableTelemetry, "telemetry_enabled"},
        {SETTING_3PDD_PLAYDIALOG_SHOW, "3PDDShowPlayDialog"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.definition.name(), QString::fromUtf8(c.key));
        EXPECT_EQ(lookUp(QString::fromUtf8(c.key)), &c.definition) << c.key;
    }
    EXPECT_EQ(lookUp("ChatOnlineTimestamp"), nullptr);

    // The key "SETTING_ShowDebugMenu" names a setting of its own.
    const Setting* other = lookUp("SETTING_ShowDebugMenu");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, &SETTING_ShowDebugMenu);
    EXPECT_EQ(other->type(), Variant::String);
    EXPECT_EQ(SETTING_ShowDebugMenu.type(), Variant::Bool);
}

TEST(SettingsTable, DefaultsOfAnotherTypeThanDeclared)
{
    const std::map<QString, unsigned long long> intDefaults = {
        {"AutoPatchTimestamp", 0}, {"ChatOnlineTimestamp ", 0}, {"IdealFileRequestSize", 0},
        {"IdealHttpRequestSize", 0}, {"InstallTimestamp", 0}, {"MaxDownloadRateBpsInGame", 0},
        {"MaxDownloadRateBpsOutOfGame", 0}, {"MaxOfflineWebApplicationCacheSize", 15728640},
        {"MaxRequestSize", 0}, {"MaxTimeOutAllowed", 0}, {"MaxTimeOutAllowedDVD", 0},
        {"MinRequestSize", 0}, {"RememberMeTFATimestamp", 0}};
    int unsignedWithIntDefault = 0;
    for (const SettingsTableRow& row : settingsTableRows()) {
        const Setting& definition = *row.definition;
        if (definition.type() != Variant::ULongLong || definition.defaultValue().type() != Variant::Int)
            continue;
        ++unsignedWithIntDefault;
        const auto expected = intDefaults.find(definition.name());
        ASSERT_NE(expected, intDefaults.end()) << definition.name().toStdString();
        EXPECT_EQ((unsigned long long)definition.defaultValue(), expected->second);
    }
    EXPECT_EQ(unsignedWithIntDefault, 13);

    const Setting* vbr = lookUp("RessaSpeexVbrQuality");
    ASSERT_NE(vbr, nullptr);
    EXPECT_EQ(vbr->type(), Variant::Double);
    EXPECT_EQ(vbr->defaultValue().type(), Variant::Float);
    EXPECT_EQ(double(vbr->defaultValue()), 6.0);

    EXPECT_EQ(SETTING_OverrideLumoAPISetting.type(), Variant::Bool);
    EXPECT_EQ(SETTING_OverrideLumoAPISetting.defaultValue().type(), Variant::String);
    EXPECT_EQ(SETTING_OverrideLumoAPISetting.defaultValue().toString(), QString(""));
    EXPECT_FALSE(bool(SETTING_OverrideLumoAPISetting.defaultValue()));

    EXPECT_EQ(SETTING_INGAME_HOTKEY.defaultValue().type(), Variant::ULongLong);
    EXPECT_EQ((unsigned long long)SETTING_INGAME_HOTKEY.defaultValue(), 216172988272214128ull);
    EXPECT_EQ((unsigned long long)SETTING_PIN_HOTKEY.defaultValue(), 216172992567181425ull);
}

TEST(SettingsTable, ConstantsAndRestoredValues)
{
    for (const QString* invalid : {&SETTING_INVALID_MOST_RECENT_USER_NAME, &SETTING_INVALID_REMEMBER_ME,
                                   &SETTING_INVALID_REMEMBER_ME_USERID, &SETTING_INVALID_TFAID})
        EXPECT_EQ(*invalid, QStringLiteral("invalid"));
    EXPECT_EQ(SETTING_ENV_production, QStringLiteral("production"));
    EXPECT_EQ(QString(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE.defaultValue()), QStringLiteral("invalid"));
    EXPECT_EQ(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE.encryption(), Setting::EncryptedAES256);
    EXPECT_EQ(SETTING_TFAID_INT.encryption(), Setting::Encrypted);

    const Setting* othOffer = lookUp(ServerUserSettings::OthOfferKey);
    ASSERT_NE(othOffer, nullptr);
    EXPECT_EQ(othOffer->scope(), Setting::ServerUser);
    EXPECT_EQ(ServerUserSettings::OthOfferKey, QStringLiteral("last_dissmissed_oth_offer"));
    EXPECT_EQ(SETTING_EnableLumoForAllGames.name(), ServerUserSettings::EnableLumoForAllGamesKey);

    // Restored from their framed form while the table is built.
    EXPECT_FALSE(ClientSecretProduction.isEmpty());
    EXPECT_FALSE(ClientSecretIntegration.isEmpty());
    EXPECT_NE(ClientSecretProduction, ClientSecretIntegration);
    EXPECT_EQ(QString(SETTING_ClientSecret.defaultValue()), ClientSecretProduction);
    EXPECT_FALSE(QString(SETTING_AllowedSecretV1.defaultValue()).isEmpty());
    EXPECT_FALSE(QString(SETTING_AllowedSecretV2.defaultValue()).isEmpty());
    EXPECT_NE(QString(SETTING_AllowedSecretV1.defaultValue()), QString(SETTING_AllowedSecretV2.defaultValue()));
    for (const Setting* endpoint : {&SETTING_ConnectPortalBaseUrl, &SETTING_IdentityPortalBaseUrl,
                                    &SETTING_VelmarConfigServiceURL, &SETTING_SignInPortalBaseUrl})
        EXPECT_TRUE(QString(endpoint->defaultValue()).startsWith("https://")) << endpoint->name().toStdString();
    for (const Setting* scrambledKey : {&SETTING_CommerceCountry, &SETTING_CommerceCurrency, &SETTING_GeoCountry}) {
        EXPECT_FALSE(scrambledKey->name().isEmpty());
        EXPECT_EQ(scrambledKey->encryption(), Setting::Encrypted);
        EXPECT_EQ(scrambledKey->scope(), Setting::LocalMachine);
        EXPECT_EQ(lookUp(scrambledKey->name()), scrambledKey);
    }
}

TEST(SettingsTable, ComputedFolderDefaults)
{
    EXPECT_EQ(QString(SETTING_DOWNLOAD_CACHEDIR.defaultValue()),
              PlatformService::machineStoragePath() + "DownloadCache");
    EXPECT_EQ(QString(SETTING_DOWNLOADINPLACEDIR.defaultValue()), SettingsManager::downloadInPlaceDefault());

    VelmarTest::ScopedMachineRoot root;
    const QString rootPath = QString::fromStdString(root.path());
    // A fresh machine root has its ProgramData and Program Files folders, as every Windows has.
    EXPECT_EQ(PlatformService::machineStoragePath(), rootPath + "/C/ProgramData/Velmar/");
    EXPECT_EQ(SettingsManager::downloadCacheDefault(), rootPath + "/C/ProgramData/Velmar/DownloadCache");
    EXPECT_EQ(SettingsManager::downloadInPlaceDefault(), rootPath + "/C/Program Files (x86)/Velmar Games");
}

TEST(SettingsTable, DownloadInPlaceFolderTakesTheCurrentDrive)
{
    struct Case {
        const char* programFiles;
        const char* current;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\Program Files", "D:\\work\\bin", "D:\\Program Files/Velmar Games"},
        {"C:\\Program Files", "C:\\work", "C:\\Program Files/Velmar Games"},
        {"/m/C/Program Files", "/home/user", "/m/C/Program Files/Velmar Games"},
        {"/m/C/Program Files", "D:\\work", "/m/C/Program Files/Velmar Games"},
        {"C:\\Program Files", "/home/user", "C:\\Program Files/Velmar Games"},
        {"", "D:\\work", "/Velmar Games"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsManager::downloadInPlaceDefault(c.programFiles, c.current), QString(c.expected))
            << c.programFiles << " | " << c.current;
}

} // namespace
