// Operating-system facts, compatibility layers kept in the registry, the licence-agreement locale
// and the catalogue's platform and architecture codes.
#include "../../crypto/LogRecorder.h"
#include "helpers/TestEnvironment.h"

#include "services/platform/ExecutablePath.h"
#include "services/platform/PlatformServiceLocale.h"
#include "services/platform/PlatformServiceSystem.h"
#include "services/settings/SettingDefinitions.h"

#include "oslayer/Registry.h"

#include <QFile>

#include <gtest/gtest.h>

namespace PS = Velmar::Services::PlatformService;
using namespace Velmar::Services;
using Velmar::VersionInfo;

namespace {

const char16_t kLayersKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

void writeLayer(oslayer::RegPredefinedKey hive, const QString& layers)
{
    oslayer::RegKey key;
    ASSERT_EQ(oslayer::RegCreateKeyExW(hive, kLayersKey, 0, 0, oslayer::KEY_ALL_ACCESS, key, nullptr), 0u);
    const std::u16string data = layers.toStdU16String();
    ASSERT_EQ(oslayer::RegSetValueExW(key, PS::executableFilePath().toStdU16String(), 0, oslayer::REG_SZ,
                                      data.c_str(), static_cast<oslayer::DWORD>(data.size() * 2)),
              0u);
}

void writeOsVersion(const VelmarTest::ScopedMachineRoot& root, const char* text)
{
    VelmarTest::runShell("mkdir -p '" + root.at("system") + "'");
    QFile file(QString::fromStdString(root.at("system/osversion")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(PlatformSystem, EulaLocaleTable)
{
    const std::pair<const char*, const char*> cases[] = {
        {"de_AT", "de_EU"}, {"en_DE", "en_DE"}, {"de_DE", "de_DE"}, {"fr_BE", "fr_FR"}, {"en_FR", "fr_FR"},
        {"nb_NO", "no_NO"}, {"nn_NO", "no_NO"}, {"zh_CN", "en_US"}, {"zh_TW", "zh_TW"}, {"de_CH", "de_RW"},
        {"en_BG", "en_US"}, {"EN-gb", "en_GB"}, {"sv_SE", "sv_SE"}, {"da_DK", "da_DK"}, {"ja_JP", "ja_JP"},
        {"pt_PT", "en_GB"}, {"pt_BR", "pt_BR"}, {"es_ES", "es_ES"}, {"es_AR", "es_MX"}, {"ru_RU", "ru_RU"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PS::getEulaLocale(c.first).toStdString(), c.second) << c.first;
}

TEST(PlatformSystem, RegionAndCatalogueCodes)
{
    EXPECT_TRUE(PS::isEuCountryCode("HR"));
    EXPECT_TRUE(PS::isEuCountryCode("bg"));
    EXPECT_FALSE(PS::isEuCountryCode("ch"));

    LogRecorder log;
    EXPECT_EQ(PS::supportedPlatformsFromCatalogString("PCWIN/MAC"),
              (QVector<PS::VelmarPlatform>{PS::PlatformPCWin, PS::PlatformMac}));
    EXPECT_EQ(PS::supportedPlatformsFromCatalogString("pc//xbox"),
              (QVector<PS::VelmarPlatform>{PS::PlatformPCWin, PS::PlatformUnknown}));
    const auto entries = log.take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, LogEvent);
    EXPECT_EQ(entries[0].second, "Received unsupported platform ID in consolidated entitlements: xbox");

    EXPECT_EQ(PS::platformIdForString("PcWin"), PS::PlatformPCWin);
    EXPECT_EQ(PS::platformIdForString("xbox"), PS::PlatformUnknown);
    EXPECT_EQ(PS::resolvePlatform(PS::PlatformCurrent), PS::PlatformPCWin);
    EXPECT_EQ(PS::resolvePlatform(PS::PlatformMacAlias), PS::PlatformMac);
    EXPECT_EQ(PS::catalogStringFromSupportedPlatfom(PS::PlatformMacAlias), "UNKNOWN");
    EXPECT_EQ(log.take().size(), 1u);
    EXPECT_EQ(PS::availableArchitecturesFromCatalogString("32/64 "), PS::ArchitectureNone);
    EXPECT_EQ(PS::availableArchitecturesFromCatalogString("32/64"), PS::ArchitectureBoth);
    EXPECT_EQ(PS::stringForProcessorArchitecture(PS::ArchitectureBoth), "32/64");
    EXPECT_TRUE(PS::isTarnvaleProductId(""));
    PS::setTarnvaleProductIds({"Velmar.OFR.50.0001", "Velmar.OFR.50.0002"});
    EXPECT_TRUE(PS::isTarnvaleProductId("velmar.ofr.50.0002"));
    EXPECT_FALSE(PS::isTarnvaleProductId("Velmar.OFR.50.0003"));
    PS::setTarnvaleProductIds({});
}

TEST(PlatformSystem, CompatibilityLayersFromTheRegistry)
{
    struct Case {
        const char* machine;
        const char* user;
        const char* mode;
        bool any;
        bool os;
    };
    const Case cases[] = {
        {"", "", "", false, false},
        {"~ RUNASADMIN", "~ WINXPSP3", "~ RUNASADMIN", true, false}, // the machine's text alone counts
        {"", "~ WINXPSP3", "~ WINXPSP3", true, true},
        {"~ WIN7RTM", "", "~ WIN7RTM", true, true},
        {"~ win7rtm", "", "~ win7rtm", true, false}, // names compare with case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " | " + c.user);
        VelmarTest::ScopedMachineRoot root;
        if (*c.machine)
            writeLayer(oslayer::HKEY_LOCAL_MACHINE, c.machine);
        if (*c.user)
            writeLayer(oslayer::HKEY_CURRENT_USER, c.user);
        EXPECT_EQ(PS::getCompatibilityMode().toStdString(), c.mode);
        EXPECT_EQ(PS::isRunningInCompatibilityMode(), c.any);
        EXPECT_EQ(PS::isRunningOsCompatibilityMode(), c.os);
    }
    // Longer than the 128-byte buffer, or not a string: no layer.
    VelmarTest::ScopedMachineRoot root;
    writeLayer(oslayer::HKEY_LOCAL_MACHINE, QString(70, 'A'));
    EXPECT_EQ(PS::getCompatibilityMode(), "");
}

TEST(PlatformSystem, OverrideChangesTheReportedVersionButNotTheRealOne)
{
    VelmarTest::ScopedMachineRoot root;
    writeOsVersion(root, "major=10\nminor=0\nbuild=19045\n");
    const Variant old = SETTING_OverrideOSVersion.defaultValue();
    SETTING_OverrideOSVersion.updateDefaultValue(Variant(QStringLiteral("6.1.7601")));
    EXPECT_EQ(PS::currentOSVersion(), VersionInfo(6, 1, 7601));
    EXPECT_EQ(PS::OSMajorVersion(), 10u);
    EXPECT_EQ(PS::OSMinorVersion(), 0u);
    EXPECT_TRUE(PS::querySupportedByCurrentOS(VersionInfo(6, 1), VersionInfo(6, 2)));
    EXPECT_FALSE(PS::querySupportedByCurrentOS(VersionInfo(6, 2), VersionInfo(0, 0)));
    EXPECT_FALSE(PS::querySupportedByCurrentOS(VersionInfo(5, 1), VersionInfo(6, 0)));
    EXPECT_EQ(PS::displayNameFromOSVersion(PS::currentOSVersion()), "kairo_client_windows_7");
    EXPECT_EQ(PS::displayNameFromOSVersion(VersionInfo(10, 0)), "--");
    SETTING_OverrideOSVersion.updateDefaultValue(old);
    EXPECT_EQ(PS::currentOSVersion(), VersionInfo(10, 0, 19045));
}

TEST(PlatformSystem, ProgramVersions)
{
    EXPECT_EQ(PS::currentClientVersion(), VersionInfo(10, 5, 86, 45038));
    VersionInfo file(1, 2, 3, 4);
    VersionInfo product(1, 2, 3, 4);
    // The test program carries no version section.
    EXPECT_FALSE(PS::getPluginVersionInfo(PS::executableFilePath(), file, product));
    EXPECT_EQ(file, VersionInfo(0, 0, 0, 0));
    EXPECT_EQ(product, VersionInfo(0, 0, 0, 0));
    EXPECT_TRUE(PS::getPluginVersionInfo(SERVICE_FIXTURE, file, product));
    EXPECT_EQ(file, VersionInfo(10, 5, 85, 44831));
    EXPECT_EQ(product, VersionInfo(10, 5, 85, 0));
    EXPECT_EQ(PS::runningPlatform(), PS::PlatformPCWin);
    EXPECT_TRUE(PS::queryThisMachineCanExecute(PS::Architecture64)); // a 64-bit kernel
}

} // namespace
