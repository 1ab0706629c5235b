// Setting defaults replaced from the dynamic configuration at start-up, and the per-session
// settings.

#include "SettingsTestSupport.h"
#include "services/config/VelmarConfigService.h"
#include "services/network/CdnResolveToLocalIpCheck.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/settings/SettingDefaultsInit.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Velmar::Services;
using SettingsTest::inFreshMachine;

namespace {

// Starts the configuration service on a plain XML document (through OverrideInitURL).
void startWith(const QString& records)
{
    SettingsManager::init(QString());
    RestrictedAccessModeService::createRestrictedAccessModeClient();
    SETTING_EnvironmentName.updateDefaultValue(Variant(QStringLiteral("integration")));
    const QString path = SettingsTest::machineRoot() + QStringLiteral("/config.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<VelmarConfig>%1</VelmarConfig>").arg(records).toUtf8());
    file.close();
    SETTING_OverrideInitURL.updateDefaultValue(Variant(path));
    ASSERT_TRUE(VelmarConfigService::init());
}

} // namespace

TEST(StartupDefaults, ConfiguredUrlsReplaceDefaults)
{
    inFreshMachine([] {
        SETTING_FriendsURL.updateDefaultValue(Variant(QStringLiteral("https://kept.example.test")));
        startWith(QStringLiteral(
            "<MiscConfig><onlineLoginPath>p/online</onlineLoginPath></MiscConfig>"
            "<ConnectionURLs><URLs>"
            "<URL name=\"chaturl\" value=\"https://chat.example.test\"/>"
            "<URL name=\"StoreProductURLV2\" value=\"https://store.example.test/sku\"/>"
            "<URL name=\"ECommerceV2URL\" value=\"https://ecommerce.example.test\"/>"
            "<URL name=\"CloudSyncAPIURL\" value=\"\"/>"
            "</URLs></ConnectionURLs>"));
        const struct {
            Setting* setting;
            const char* expected;
        } cases[] = {
            {&SETTING_ChatURL, "https://chat.example.test"},           // name without case
            {&SETTING_StoreProductURL, "https://store.example.test/sku"}, // renamed keys
            {&SETTING_EcommerceURL, "https://ecommerce.example.test"},
            {&SETTING_CloudSyncAPIURL, ""},                             // empty replaces
            {&SETTING_FriendsURL, "https://kept.example.test"},         // missing keeps
            {&SETTING_OnlineLoginServiceUrl, "p/online"},
            {&SETTING_OfflineLoginServiceUrl, "p/pc/offline"},         // the record's default
        };
        for (const auto& c : cases) {
            EXPECT_EQ(QString(readSetting(*c.setting)), QString::fromLatin1(c.expected)) << c.setting->name().toStdString();
        }
        EXPECT_TRUE(SETTING_CloudSyncAPIURL.hasDefaultValueUpdated());
        EXPECT_FALSE(SETTING_FriendsURL.defaultValue().isNull());
        VelmarConfigService::release();
    });
}

TEST(StartupDefaults, SecretsOnlyWhenTheConfigurationHasThem)
{
    inFreshMachine([] {
        const QString builtInV1 = readSetting(SETTING_AllowedSecretV1);
        const QString builtInV2 = readSetting(SETTING_AllowedSecretV2);
        ASSERT_FALSE(builtInV1.isEmpty());
        startWith(QString());
        EXPECT_TRUE(VelmarConfigService::instance()->allowedSecretsConfig().allowedSecretV1.isNull());
        EXPECT_EQ(QString(readSetting(SETTING_AllowedSecretV1)), builtInV1);
        EXPECT_EQ(QString(readSetting(SETTING_AllowedSecretV2)), builtInV2);
        startWith(QStringLiteral("<AllowedSecrets><allowedSecretV1>configured-one</allowedSecretV1>"
                                 "<allowedSecretV2>configured-two</allowedSecretV2></AllowedSecrets>"));
        EXPECT_EQ(QString(readSetting(SETTING_AllowedSecretV1)), QStringLiteral("configured-one"));
        EXPECT_EQ(QString(readSetting(SETTING_AllowedSecretV2)), QStringLiteral("configured-two"));
        VelmarConfigService::release();
    });
}

TEST(StartupDefaults, ChunkSizesAndRestrictedAccessMode)
{
    inFreshMachine([] {
        SETTING_RestrictedAccessMode.updateDefaultValue(Variant(true));
        startWith(QStringLiteral("<MiscConfig><downloadMaxRequestSize>1</downloadMaxRequestSize>"
                                 "<downloadMinRequestSize>2</downloadMinRequestSize>"
                                 "<downloadIdealFileRequestSize>3</downloadIdealFileRequestSize>"
                                 "<downloadIdealHttpRequestSize>-1</downloadIdealHttpRequestSize>"
                                 "<downloadMaxTimeOutAllowed>5</downloadMaxTimeOutAllowed>"
                                 "<downloadDVDMaxTimeOutAllowed>6</downloadDVDMaxTimeOutAllowed></MiscConfig>"));
        const struct {
            Setting* setting;
            quint64 expected;
        } cases[] = {
            {&SETTING_MaxRequestSize, 1}, {&SETTING_MinRequestSize, 2}, {&SETTING_IdealFileRequestSize, 3},
            {&SETTING_IdealHttpRequestSize, 18446744073709551615ULL}, {&SETTING_MaxTimeOutAllowed, 5},
            {&SETTING_MaxTimeOutAllowedDVD, 6},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(c.setting->defaultValue().type(), Variant::ULongLong) << c.setting->name().toStdString();
            EXPECT_EQ(static_cast<quint64>(c.setting->defaultValue()), c.expected) << c.setting->name().toStdString();
        }
        // The client role reads the mode as off on a fresh machine.
        EXPECT_FALSE(bool(SETTING_RestrictedAccessMode.defaultValue()));
        VelmarConfigService::release();
    });
}

// The mode comes from the machine's flag file, read by the client role that the setup creates
// before the configuration service starts.
TEST(StartupDefaults, RestrictedAccessModeFollowsTheMachine)
{
    const struct {
        const char* flag;
        bool expected;
    } cases[] = {
        {"enabled", true},
        {"disabled", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        const auto writeFlag = [&c](const QString& root) {
            const QString folder = root + QStringLiteral("/C/ProgramData/Velmar");
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile flag(folder + QStringLiteral("/RestrictedAccessMode"));
            ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
            flag.write(QByteArray("restrictedaccessmode=") + c.flag);
        };
        inFreshMachine(
            [&c] {
                SETTING_RestrictedAccessMode.updateDefaultValue(Variant(!c.expected));
                startWith(QString());
                ASSERT_EQ(RestrictedAccessModeService::instance()->getRestrictedAccessMode(), c.expected);
                EXPECT_EQ(bool(SETTING_RestrictedAccessMode.defaultValue()), c.expected);
                EXPECT_EQ(bool(readSetting(SETTING_RestrictedAccessMode)), c.expected);
                VelmarConfigService::release();
            },
            false, writeFlag);
    }
}

TEST(StartupDefaults, SpaDomainList)
{
    const struct {
        const char* list;
        const char* domain;
        bool add;
        const char* expected;
    } cases[] = {
        {"a||b", "c", true, "a||b|c"},   // the empty element stays
        {"a|c", "c", true, "a|c"},       // present already: only logged, written back
        {"c|a|c", "c", false, "a|c"},    // only the first of two goes
        {"a", "x", false, "a"},          // absent: only logged
        {"a||b", "", false, "a|b"},      // the empty domain is an element like any other
        {"", "c", true, "c"},
        {"c", "c", false, ""},
        {"", "", true, ""},
        {"A", "a", true, "A|a"},         // compared with case
    };
    for (const auto& c : cases) {
        inFreshMachine([&c] {
            SettingsManager::init(QString());
            writeSetting(SETTING_VELMARX_SPA_DOMAIN, Variant(QString::fromLatin1(c.domain)));
            writeSetting(SETTING_VELMARX_SPAPRECACHED_DOMAINS, Variant(QString::fromLatin1(c.list)));
            SettingsTest::StatementRecorder log;
            updateSPAdomainSetting(SETTING_VELMARX_SPAPRECACHED_DOMAINS, c.add);
            EXPECT_EQ(QString(readSetting(SETTING_VELMARX_SPAPRECACHED_DOMAINS)), QString::fromLatin1(c.expected))
                << c.list << (c.add ? " + " : " - ") << c.domain;
            const QString line = c.add ? QStringLiteral("[FOR OFFLINE] adding %1 to SPAPrecachedDomains")
                                       : QStringLiteral("[FOR OFFLINE]: removing %1 from SPAPrecachedDomains");
            EXPECT_TRUE(log.has(LogEvent, line.arg(QString::fromLatin1(c.domain))));
        });
    }
}

TEST(StartupDefaults, PerSessionSettings)
{
    const struct {
        bool specify;          // AutoPatch written before
        quint64 installed;
        quint64 autoPatched;
        bool expectGlobal;     // AutoPatch takes AutoPatchGlobal (false)
    } cases[] = {
        {false, 0, 0, true},
        {true, 5, 3, true},
        {true, 4, 4, false},
        {true, 3, 5, false},
    };
    for (const auto& c : cases) {
        inFreshMachine([&c] {
            SettingsManager::init(QString());
            // The user store of a session, as a login would load it.
            SettingsManager::instance()->loadLocalUserSettings(SettingsTest::makeSession(QStringLiteral("7")));
            writeSetting(SETTING_AUTOPATCHGLOBAL, Variant(false));
            writeSetting(SETTING_INSTALLTIMESTAMP, Variant(c.installed));
            writeSetting(SETTING_AUTOPATCHTIMESTAMP, Variant(c.autoPatched));
            if (c.specify)
                writeSetting(SETTING_AUTOPATCH, Variant(true));
            writeSetting(SETTING_ENABLEINGAMELOGGING, Variant(true));
            writeSetting(SETTING_BROADCAST_GAMENAME, Variant(QStringLiteral("some game")));
            writeSetting(SETTING_AllowNonSecureDownloads, Variant(true));
            QSignalSpy cdnChecked(CdnResolveToLocalIpCheck::instance(), &CdnResolveToLocalIpCheck::updated);
            initializePerSessionSettings();
            EXPECT_EQ(bool(readSetting(SETTING_AUTOPATCH)), !c.expectGlobal) << c.installed << " " << c.autoPatched;
            EXPECT_FALSE(bool(readSetting(SETTING_ENABLEINGAMELOGGING)));
            EXPECT_EQ(QString(readSetting(SETTING_BROADCAST_GAMENAME)), QString());
            EXPECT_FALSE(QString(readSetting(SETTING_INGAME_HOTKEYSTRING)).isEmpty());
            EXPECT_FALSE(QString(readSetting(SETTING_PIN_HOTKEYSTRING)).isEmpty());
            // No CDN list is configured: the check it started answers false and writes it.
            EXPECT_TRUE(cdnChecked.count() == 1 || cdnChecked.wait(10000));
            ASSERT_EQ(cdnChecked.count(), 1);
            EXPECT_FALSE(cdnChecked.at(0).at(0).toBool());
            EXPECT_FALSE(bool(readSetting(SETTING_AllowNonSecureDownloads)));
        });
    }
}

// The download cache's default is made by a static initialiser of the services library, before any
// of the test's own code runs, and before the program's own initialisers where the library is
// shared: it already lies in the test's own machine root, never in the machine's.
TEST(StartupDefaults, ADefaultMadeWhileTheLibraryStartsLiesInTheTestsMachineRoot)
{
    const char* root = std::getenv("VELMAR_MACHINE_ROOT");
    ASSERT_NE(root, nullptr);
    const QString cacheDir = SETTING_DOWNLOAD_CACHEDIR.defaultValue().toString();
    EXPECT_TRUE(cacheDir.startsWith(QString::fromLocal8Bit(root) + QLatin1Char('/'))) << cacheDir.toStdString();
}
