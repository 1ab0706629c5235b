// The install's registration read back through the registry and from the hive's text: the
// uninstall entry, the legacy and product keys, the URL protocols, the legacy tool's start, the
// autostart value, and the registry check of the runtimes.
#include "tests/thinsetup/support/InstallMachine.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/RegistryValues.h"

#include <gtest/gtest.h>

#include <unistd.h>

using InstallTest::readValue;
using Velmar::ThinSetup::ThinSetupError;
using VelmarTest::RecorderCopy;

namespace {

const QString kUninstallKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmar");
const QString kRunKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kApprovedKey =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");

bool hasContextEndingWith(const ThinSetupError& error, const QString& ending)
{
    for (const auto* context : error.contexts)
        if (context->message.endsWith(ending))
            return true;
    return false;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override
    {
        legacy = machine.placeRecorder(QStringLiteral("legacyPM/VelmarLegacyCLI.exe"));
        machine.ctl().updateSize = 1023;
    }

    QString in(const QString& relative) const { return machine.installed(relative); }

    InstallTest::InstallMachine machine;
    RecorderCopy legacy;
};

TEST_F(Registration, WritesTheUninstallLegacyAndProductKeys)
{
    machine.ctl().installArguments.keepGamesUpToDate = true;
    machine.ctl().installArguments.keepClientUpToDate = false;
    machine.ctl().installArguments.telemetryOptOut = true;
    ASSERT_TRUE(machine.ctl().registerClientInstallation().isNoError());

    const QString uninstaller = in(QStringLiteral("VelmarUninstall.exe"));
    const QString client = in(QStringLiteral("Velmar.exe"));
    struct Expected {
        QString key;
        QString name;
        QString text; // REG_SZ
    };
    const Expected texts[] = {
        {kUninstallKey, QStringLiteral("DisplayIcon"), uninstaller},
        {kUninstallKey, QStringLiteral("DisplayName"), QStringLiteral("Velmar")},
        {kUninstallKey, QStringLiteral("DisplayVersion"), InstallTest::kVersion},
        {kUninstallKey, QStringLiteral("InstallLocation"), machine.install()},
        {kUninstallKey, QStringLiteral("Publisher"), QStringLiteral("Dravenholt, Inc.")},
        {kUninstallKey, QStringLiteral("UninstallString"), QLatin1Char('"') + uninstaller + QLatin1Char('"')},
        {QStringLiteral("Software\\Dravenholt\\Yarro Core"), QStringLiteral("ClientVersion"), QStringLiteral("7.0.0.1")},
        {QStringLiteral("Software\\Dravenholt\\Yarro Core"), QStringLiteral("ClientPath"),
         in(QStringLiteral("legacyPM/VelmarLegacyCLI.exe"))},
        {QStringLiteral("Software\\Dravenholt\\Yarro Core"), QStringLiteral("ClientAccessDLLPath"),
         in(QStringLiteral("legacyPM/MirrekPortalClient.dll"))},
        {QStringLiteral("Software\\Dravenholt\\Yarro Core"), QStringLiteral("Mirrek6Version"), QStringLiteral("7.0.0.1")},
        {QStringLiteral("Software\\Dravenholt\\Yarro Core"), QStringLiteral("Mirrek6InstallDir"), machine.install()},
        {QStringLiteral("Software\\Dravenholt\\Mirrek"), QStringLiteral("ClientVersion"), InstallTest::kVersion},
        {QStringLiteral("Software\\Dravenholt\\Mirrek"), QStringLiteral("ClientPath"), client},
        {QStringLiteral("Software\\Velmar"), QStringLiteral("AutopatchGlobal"), QStringLiteral("true")},
        {QStringLiteral("Software\\Velmar"), QStringLiteral("Autoupdate"), QStringLiteral("false")},
        {QStringLiteral("Software\\Velmar"), QStringLiteral("TelemOO"), QStringLiteral("true")},
        {QStringLiteral("Software\\Velmar"), QStringLiteral("IsBeta"), QStringLiteral("true")},
        {QStringLiteral("Software\\Velmar"), QStringLiteral("ClientPath"), client},
        {QStringLiteral("Software\\Velmar"), QStringLiteral("VelmarPath"), client},
        {QStringLiteral("Software\\Velmar"), QStringLiteral("ClientVersion"), InstallTest::kVersion},
    };
    for (const Expected& expected : texts) {
        SCOPED_TRACE((expected.key + QLatin1Char(' ') + expected.name).toStdString());
        const InstallTest::RegValue value = readValue(oslayer::HKEY_LOCAL_MACHINE, expected.key, expected.name);
        EXPECT_EQ(value.type, oslayer::REG_SZ);
        EXPECT_EQ(value.text(), expected.text);
    }
    EXPECT_FALSE(readValue(oslayer::HKEY_LOCAL_MACHINE, kUninstallKey, QStringLiteral("URLInfoAbout")).text().isEmpty());
    // The install is marked finished only after its last step, the dependencies: no value yet.
    EXPECT_TRUE(readValue(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"), QStringLiteral("InstallSuccesfull"))
                    .data.isEmpty());
    const std::pair<const char*, quint32> dwords[] = {
        {"EstimatedSize", 0}, {"NoModify", 1}, {"NoRepair", 1}, {"sEstimatedSize2", 0}};
    for (const auto& expected : dwords) {
        const InstallTest::RegValue value =
            readValue(oslayer::HKEY_LOCAL_MACHINE, kUninstallKey, QString::fromLatin1(expected.first));
        EXPECT_EQ(value.type, oslayer::REG_DWORD) << expected.first;
        EXPECT_EQ(value.dword(), expected.second) << expected.first;
    }

    // The legacy tool ran as root in its own folder with the one switch, and was waited for.
    const std::vector<VelmarTest::RecorderRun> runs = legacy.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"-register"});
    EXPECT_EQ(runs[0].cwd, in(QStringLiteral("legacyPM")).toStdString());
    EXPECT_EQ(runs[0].euid, 0u);
}

TEST_F(Registration, EstimatedSizeIsWholeKibibytesHeldToADword)
{
    const std::pair<qint64, quint32> cases[] = {
        {0, 0}, {1023, 0}, {1024, 1}, {5LL << 40, 0xFFFFFFFFu}, {(4LL << 40) - 1024, 0xFFFFFFFFu}};
    for (const auto& sizeCase : cases) {
        ASSERT_TRUE(
            machine.ctl().setUninstallRegistryKeys(InstallTest::kVersion, machine.install(), sizeCase.first).isNoError());
        EXPECT_EQ(readValue(oslayer::HKEY_LOCAL_MACHINE, kUninstallKey, QStringLiteral("EstimatedSize")).dword(),
                  sizeCase.second)
            << sizeCase.first;
    }
}

TEST_F(Registration, UrlProtocolsOpenTheClientWithQuotedArguments)
{
    ASSERT_TRUE(machine.ctl().registerUrlProtocols(machine.install()).isNoError());
    const QString client = QLatin1Char('"') + in(QStringLiteral("Velmar.exe")) + QLatin1Char('"');
    QString link = QLatin1Char('"') + in(QStringLiteral("YarroLink.exe")) + QLatin1Char('"');
    for (int n = 1; n <= 9; ++n)
        link += QStringLiteral(" \"%%1\"").arg(n);
    const std::tuple<QString, QString, QString> protocols[] = {
        {QStringLiteral("mirrek"), QStringLiteral("URL:MIRREK Protocol"), client + QStringLiteral(" \"%1\"")},
        {QStringLiteral("velmar"), QStringLiteral("URL:VELMAR Protocol"), client + QStringLiteral(" \"%1\"")},
        {QStringLiteral("velmar2"), QStringLiteral("URL:VELMAR Protocol"), client + QStringLiteral(" \"%1\"")},
        {QStringLiteral("link2yarro"), QStringLiteral("URL:YARROLINK Protocol"), link},
    };
    for (const auto& protocol : protocols) {
        const QString& scheme = std::get<0>(protocol);
        SCOPED_TRACE(scheme.toStdString());
        EXPECT_EQ(readValue(oslayer::HKEY_CLASSES_ROOT, scheme, QString()).text(), std::get<1>(protocol));
        const InstallTest::RegValue mark = readValue(oslayer::HKEY_CLASSES_ROOT, scheme, QStringLiteral("URL Protocol"));
        EXPECT_EQ(mark.type, oslayer::REG_SZ);
        EXPECT_TRUE(mark.text().isEmpty());
        EXPECT_EQ(readValue(oslayer::HKEY_CLASSES_ROOT, scheme + QStringLiteral("\\shell\\open\\command"), QString()).text(),
                  std::get<2>(protocol));
    }
    // The machine's hive holds them as text.
    const std::string hive = machine.hiveText("HKLM");
    EXPECT_NE(hive.find("link2yarro\\shell\\open\\command]"), std::string::npos)
        << "link2yarro\\shell\\open\\command not in the hive";
    EXPECT_NE(hive.find("%9"), std::string::npos);
    // More than nine arguments are cut to nine.
    ASSERT_TRUE(Velmar::ThinSetup::PlatformHelpers::registerUrlProtocol(QStringLiteral("x"), QStringLiteral("many"),
                                                                        QStringLiteral("/p.exe"), 12)
                    .isNoError());
    const QString many = readValue(oslayer::HKEY_CLASSES_ROOT, QStringLiteral("many\\shell\\open\\command"), QString()).text();
    EXPECT_TRUE(many.endsWith(QStringLiteral("\"%9\""))) << many.toStdString();
}

TEST_F(Registration, TheLegacyToolMustBeThereAndSigned)
{
    ASSERT_EQ(::unlink(legacy.path().c_str()), 0);
    ThinSetupError error = machine.ctl().registerClientInstallation();
    EXPECT_TRUE(error.isType(ThinSetupError::kLaunchExecutableFailed));
    EXPECT_TRUE(hasContextEndingWith(error, QStringLiteral(" Return code: 0")));
    // The product key comes after the legacy keys and is not written.
    EXPECT_EQ(readValue(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"), QStringLiteral("ClientPath")).type,
              0u);

    legacy = machine.placeRecorder(QStringLiteral("legacyPM/VelmarLegacyCLI.exe"), RecorderCopy::Signature::Unsigned);
    error = machine.ctl().registerClientInstallation();
    EXPECT_TRUE(error.isType(ThinSetupError::kInvalidCodeSignature));
    EXPECT_TRUE(legacy.runs().empty());
}

TEST_F(Registration, NeedsTheElevatedArguments)
{
    machine.ctl().hasUpdateInfo = false;
    EXPECT_TRUE(machine.ctl().registerClientInstallation().isType(ThinSetupError::kInternalParameterError));
    EXPECT_EQ(readValue(oslayer::HKEY_LOCAL_MACHINE, kUninstallKey, QStringLiteral("DisplayName")).type, 0u);
}

TEST_F(Registration, AutostartOnOffAndWithoutARunKey)
{
    auto& ctl = machine.ctl();
    // No Run key: nothing is created.
    ctl.installArguments.autostart = true;
    EXPECT_TRUE(ctl.registerAutostartBehavior().isType(ThinSetupError::kRegistryReadError));
    EXPECT_EQ(readValue(oslayer::HKEY_CURRENT_USER, kRunKey, QStringLiteral("Mirrek")).type, 0u);

    InstallTest::writeText(oslayer::HKEY_CURRENT_USER, kRunKey, QStringLiteral("Other"), QStringLiteral("x"));
    InstallTest::writeText(oslayer::HKEY_CURRENT_USER, kApprovedKey, QStringLiteral("Mirrek"), QStringLiteral("off"));
    ASSERT_TRUE(ctl.registerAutostartBehavior().isNoError());
    const QString folder = machine.details()->getInstallPath().isEmpty() ? machine.install()
                                                                         : machine.details()->getInstallPath();
    EXPECT_EQ(readValue(oslayer::HKEY_CURRENT_USER, kRunKey, QStringLiteral("Mirrek")).text(),
              QLatin1Char('"') + folder + QStringLiteral("/Velmar.exe\" -AutoStart"));
    EXPECT_EQ(readValue(oslayer::HKEY_CURRENT_USER, kApprovedKey, QStringLiteral("Mirrek")).type, 0u);

    // Off removes the Run value and leaves the approval list alone.
    InstallTest::writeText(oslayer::HKEY_CURRENT_USER, kApprovedKey, QStringLiteral("Mirrek"), QStringLiteral("off"));
    ctl.installArguments.autostart = false;
    ASSERT_TRUE(ctl.registerAutostartBehavior().isNoError());
    EXPECT_EQ(readValue(oslayer::HKEY_CURRENT_USER, kRunKey, QStringLiteral("Mirrek")).type, 0u);
    EXPECT_EQ(readValue(oslayer::HKEY_CURRENT_USER, kRunKey, QStringLiteral("Other")).text(), QStringLiteral("x"));
    EXPECT_EQ(readValue(oslayer::HKEY_CURRENT_USER, kApprovedKey, QStringLiteral("Mirrek")).text(), QStringLiteral("off"));
    // Off again, with nothing to remove.
    EXPECT_TRUE(ctl.registerAutostartBehavior().isNoError());
}

TEST(RegistryValues, VerifyReadsTheRawDataAsText)
{
    VelmarTest::ScopedMachineRoot root;
    const QString key = QStringLiteral("SOFTWARE\\Test\\Runtime");
    const QString one = QString(QChar(1));
    InstallTest::writeDword(oslayer::HKEY_LOCAL_MACHINE, key, QStringLiteral("dword1"), 1);
    InstallTest::writeDword(oslayer::HKEY_LOCAL_MACHINE, key, QStringLiteral("dword0"), 0);
    InstallTest::writeDword(oslayer::HKEY_LOCAL_MACHINE, key, QStringLiteral("dword257"), 257);
    InstallTest::writeText(oslayer::HKEY_LOCAL_MACHINE, key, QStringLiteral("text1"), QStringLiteral("1"));
    InstallTest::writeText(oslayer::HKEY_LOCAL_MACHINE, key, QStringLiteral("long"), QString(1100, QLatin1Char('a')));
    const std::tuple<QString, QString, QString, bool> cases[] = {
        {key, QStringLiteral("dword1"), one, true},
        {key, QStringLiteral("dword0"), one, false},
        {key, QStringLiteral("dword257"), one, false},
        {key, QStringLiteral("text1"), one, false},
        {key, QStringLiteral("text1"), QStringLiteral("1"), true},
        {key, QStringLiteral("long"), QString(1100, QLatin1Char('a')), false}, // more than 2047 bytes
        {key, QStringLiteral("missing"), one, false},
        {QStringLiteral("SOFTWARE\\Test\\Missing"), QStringLiteral("dword1"), one, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Velmar::ThinSetup::VerifyRegistryValue(std::get<0>(c), std::get<1>(c), std::get<2>(c)), std::get<3>(c))
            << std::get<1>(c).toStdString();
}

TEST(RegistryValues, SettersWriteTheTypesAndFailWithTheWindowsError)
{
    VelmarTest::ScopedMachineRoot root;
    oslayer::RegKey key;
    ASSERT_EQ(oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software\\T", 0, 0, oslayer::KEY_SET_VALUE, key,
                                       nullptr),
              0u);
    ASSERT_TRUE(Velmar::ThinSetup::setRegistryKeyString(key, QStringLiteral("s"), QStringLiteral("text")).isNoError());
    ASSERT_TRUE(Velmar::ThinSetup::setRegistryKeyDWORD(key, QStringLiteral("d"), 7).isNoError());
    EXPECT_EQ(readValue(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\T"), QStringLiteral("s")).text(),
              QStringLiteral("text"));
    EXPECT_EQ(readValue(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\T"), QStringLiteral("d")).dword(), 7u);

    oslayer::RegKey readOnly;
    ASSERT_EQ(oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software\\T", 0, oslayer::KEY_QUERY_VALUE, readOnly), 0u);
    const ThinSetupError error = Velmar::ThinSetup::setRegistryKeyString(readOnly, QStringLiteral("s"), QStringLiteral("x"));
    EXPECT_TRUE(error.isType(ThinSetupError::kRegistryWriteError));
    EXPECT_EQ(error.code, static_cast<qint32>(oslayer::ERROR_ACCESS_DENIED));
}

} // namespace
