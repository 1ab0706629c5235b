// Folders, registry values and anchored paths, the auto-start entry, the core ini backup, access
// lists, signer comparison and the privileged creations without a privileged service.
#include "../../crypto/LogRecorder.h"
#include "../TelemetryRecorder.h"
#include "SigningFixtures.h"
#include "helpers/ProcessState.h"
#include "helpers/TestEnvironment.h"

#include "services/platform/ExecutablePath.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServicePrivileged.h"
#include "services/platform/PlatformServiceRegistry.h"
#include "services/platform/PlatformServiceSecurity.h"

#include "oslayer/KnownFolders.h"
#include "oslayer/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

namespace PS = Velmar::Services::PlatformService;
using namespace Velmar::Services;

namespace {

class PlatformFolders : public ::testing::Test {
protected:
    void TearDown() override { oslayer::SetKnownFolderFunctionAbsentForTest(false); }

    QString at(const std::string& sub) const { return QString::fromStdString(mRoot.at(sub)); }

    void setValue(oslayer::RegPredefinedKey hive, const std::u16string& key, const std::u16string& name,
                  const QString& data)
    {
        oslayer::RegKey handle;
        ASSERT_EQ(oslayer::RegCreateKeyExW(hive, key, 0, 0, oslayer::KEY_ALL_ACCESS, handle, nullptr), 0u);
        if (name.empty() && data.isNull())
            return;
        const std::u16string text = data.toStdU16String();
        ASSERT_EQ(oslayer::RegSetValueExW(handle, name, 0, oslayer::REG_SZ, text.c_str(),
                                          static_cast<oslayer::DWORD>(text.size() * 2)),
                  0u);
    }

    VelmarTest::ScopedApplicationName mName { QStringLiteral("Velmar") };
    VelmarTest::ScopedMachineRoot mRoot;
};

TEST_F(PlatformFolders, ApplicationFoldersEndWithTheSeparatorAndFallBackToCanonicalForm)
{
    // ProgramData reached through a link: only the canonical fall-back resolves it.
    ASSERT_TRUE(QDir().mkpath(at("C/RealProgramData")));
    ASSERT_TRUE(QDir().rmdir(at("C/ProgramData"))); // the prepared root's own, still empty
    ASSERT_TRUE(QFile::link(at("C/RealProgramData"), at("C/ProgramData")));
    ASSERT_TRUE(QDir().mkpath(at("C/Users")));
    std::u16string local;
    ASSERT_EQ(oslayer::SHGetFolderPathW(oslayer::CSIDL_LOCAL_APPDATA | oslayer::CSIDL_FLAG_CREATE, local), 0);

    EXPECT_EQ(PS::commonAppDataPath(), at("C/ProgramData") + "/Velmar/");
    EXPECT_EQ(PS::localAppDataPath(), QString::fromStdU16String(local) + "/Velmar/");
    EXPECT_EQ(PS::logDirectory(), QString::fromStdU16String(local) + "/Velmar/Logs/");
    EXPECT_EQ(PS::vdtDirectory(), at("C/ProgramData") + "/Velmar Developer Tool");
    std::u16string roaming;
    ASSERT_EQ(oslayer::SHGetFolderPathW(oslayer::CSIDL_APPDATA, roaming), 0);
    EXPECT_EQ(PS::roamingAppDataPath(), QString::fromStdU16String(roaming) + "/Velmar/");

    oslayer::SetKnownFolderFunctionAbsentForTest(true);
    EXPECT_EQ(PS::commonAppDataPath(), at("C/RealProgramData") + "/Velmar/");
    EXPECT_EQ(PS::localAppDataPath(), QFileInfo(QString::fromStdU16String(local)).canonicalFilePath() + "/Velmar/");
    // The machine store keeps the older function's text as it is.
    EXPECT_EQ(PS::machineStoragePath(), at("C/ProgramData") + "/Velmar/");
}

// Qt's data and configuration locations come from the machine's known folders, never from the
// account's home folder.
TEST_F(PlatformFolders, StandardLocationsThroughTheKnownFolders)
{
    std::u16string local;
    std::u16string roaming;
    ASSERT_EQ(oslayer::SHGetFolderPathW(oslayer::CSIDL_LOCAL_APPDATA, local), 0);
    ASSERT_EQ(oslayer::SHGetFolderPathW(oslayer::CSIDL_APPDATA, roaming), 0);
    const QString localFolder = QString::fromStdU16String(local);
    const QString application = QCoreApplication::applicationName();
    const struct Case {
        QStandardPaths::StandardLocation location;
        QString expected;
    } cases[] = {
        {QStandardPaths::DataLocation, localFolder + "/" + application},
        {QStandardPaths::AppConfigLocation, localFolder + "/" + application},
        {QStandardPaths::AppDataLocation, QString::fromStdU16String(roaming) + "/" + application},
        {QStandardPaths::GenericDataLocation, localFolder},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PS::getStandardLocation(c.location), c.expected) << int(c.location);
    EXPECT_FALSE(PS::getStandardLocation(QStandardPaths::TempLocation).isEmpty());
}

TEST_F(PlatformFolders, ProgramFolders)
{
    const QString folder = QFileInfo(PS::executableFilePath()).absolutePath();
    EXPECT_EQ(PS::resourcesDirectory(), folder);
    EXPECT_EQ(PS::pluginsDirectory(), folder + "/plugins");
    EXPECT_EQ(PS::yarrocoreIniFilename(), folder + "/YarroCore.ini");
}

TEST_F(PlatformFolders, RegistryQueryValue)
{
    setValue(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar", u"InstallDir", "C:\\Games");
    setValue(oslayer::HKEY_LOCAL_MACHINE, u"", u"AtTheTop", "top");

    struct Case {
        const char* path;
        bool required;
        bool result;
        const char* value; // "kept" when untouched
    };
    const Case cases[] = {
        {"HKEY_LOCAL_MACHINE\\Software\\Velmar\\InstallDir", true, true, "C:\\Games"},
        {"HKEY_LOCAL_MACHINE\\software\\VELMAR\\installdir", false, true, "C:\\Games"},
        {"HKEY_LOCAL_MACHINE\\Software\\Velmar\\Missing", false, true, "kept"},
        {"HKEY_LOCAL_MACHINE\\Software\\Velmar\\Missing", true, false, "kept"},
        {"HKEY_LOCAL_MACHINE\\Software\\NoSuchKey\\Value", false, false, "kept"},
        {"HKEY_LOCAL_MACHINE\\AtTheTop", true, true, "top"},
        {"no backslash", false, false, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogRecorder log;
        TelemetryRecorder telemetry;
        QString value = "kept";
        EXPECT_EQ(PS::registryQueryValue(c.path, value, false, c.required), c.result);
        EXPECT_EQ(value.toStdString(), c.value);
        // Missing keys and values are no error.
        EXPECT_TRUE(log.take().empty());
        EXPECT_TRUE(telemetry.take().empty());
    }
    EXPECT_TRUE(PS::OSPathExists("HKEY_LOCAL_MACHINE\\Software\\Velmar\\Missing"));
    EXPECT_FALSE(PS::OSPathExists("HKEY_LOCAL_MACHINE\\Software\\NoSuchKey\\Value"));
}

TEST_F(PlatformFolders, UnknownHiveIsLoggedAndReported)
{
    LogRecorder log;
    TelemetryRecorder telemetry;
    QString value;
    const QString path = "HKEY_LOCAL_MACHINES\\Software\\Velmar\\InstallDir";
    EXPECT_FALSE(PS::registryQueryValue(path, value, true, false));
    const auto entries = log.take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, LogError);
    EXPECT_EQ(entries[0].second,
              "[RegistryAccessError] Unable to open registry path: " + path + " due to error code: 6");
    const auto events = telemetry.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].texts.at("text"), "RegistryOpenError");
    EXPECT_EQ(events[0].texts.at("code"), "6");
}

TEST_F(PlatformFolders, AnchoredPaths)
{
    const std::u16string key = u"Software\\Game";
    setValue(oslayer::HKEY_LOCAL_MACHINE, key, u"Quoted", "\"C:\\Games\\X\\\"");
    setValue(oslayer::HKEY_LOCAL_MACHINE, key, u"Network", "\\\\server\\share\\X");
    setValue(oslayer::HKEY_LOCAL_MACHINE, key, u"Empty", "");
    const std::pair<const char*, const char*> cases[] = {
        {"[HKEY_LOCAL_MACHINE\\Software\\Game\\Quoted]\\bin\\game.exe", "C:\\Games\\X\\bin\\game.exe"},
        {"[HKEY_LOCAL_MACHINE\\Software\\Game\\Network]\\bin\\game.exe", "\\\\server\\share\\X\\bin\\game.exe"},
        {"[HKEY_LOCAL_MACHINE\\Software\\Game\\Quoted]\\bin\\[x]", "[HKEY_LOCAL_MACHINE\\Software\\Game\\Quoted]\\bin\\[x]"},
        {"[HKEY_LOCAL_MACHINE\\Software\\Game\\Empty]\\bin\\game.exe", ""},
        {"[HKEY_LOCAL_MACHINE\\Software\\Game\\Missing]\\bin\\game.exe", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PS::pathFromRegistry(c.first, false).toStdString(), c.second) << c.first;

    EXPECT_EQ(PS::dirFromRegistry("[HKEY_LOCAL_MACHINE\\Software\\Game\\Network]", false), "\\\\server\\share\\X");
    EXPECT_EQ(PS::localDirectoryFromOSPath("[HKEY_LOCAL_MACHINE\\Software\\Game\\Quoted]", false), "C:\\Games\\X\\");
    EXPECT_EQ(PS::localFilePathFromOSPath("[HKEY_LOCAL_MACHINE\\Software\\Game\\Quoted]\\bin\\game.exe"),
              "C:\\Games\\X\\bin\\game.exe");
    // The plug-ins token in any case.
    EXPECT_EQ(PS::localDirectoryFromOSPath("%pluginsdir%\\Game\\game.dll", false), PS::pluginsDirectory() + "/Game");
    EXPECT_EQ(PS::localDirectoryFromOSPath("%PluginsDir%\\Game\\game.dll", false), PS::pluginsDirectory() + "/Game");
    EXPECT_EQ(PS::localFilePathFromOSPath("%PLUGINSDIR%\\Game\\game.dll"), PS::pluginsDirectory() + "/Game/game.dll");
}

TEST_F(PlatformFolders, BetaMarker)
{
    EXPECT_FALSE(PS::isBeta());
    setValue(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar", u"IsBeta", "TRUE");
    EXPECT_TRUE(PS::isBeta());
    setValue(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar", u"IsBeta", "yes");
    EXPECT_FALSE(PS::isBeta());
}

TEST_F(PlatformFolders, AutoStartRoundTrip)
{
    const std::u16string run = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // A profile without its Run key cannot take the entry.
    EXPECT_FALSE(PS::setAutoStart(true));
    setValue(oslayer::HKEY_CURRENT_USER, run, u"", QString());

    EXPECT_FALSE(PS::isAutoStart());
    EXPECT_TRUE(PS::setAutoStart(false)); // nothing to remove is no failure
    EXPECT_TRUE(PS::setAutoStart(true));
    EXPECT_TRUE(PS::isAutoStart());
    QString data;
    ASSERT_TRUE(PS::registryQueryValue(
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Mirrek", data, false, true));
    EXPECT_EQ(data, PS::executableFilePath().replace('/', '\\') + " -AutoStart");
    EXPECT_TRUE(PS::setAutoStart(false));
    EXPECT_FALSE(PS::isAutoStart());
}

TEST_F(PlatformFolders, BackupCopiesTheBytes)
{
    ASSERT_TRUE(QDir().mkpath(at("C/ProgramData/Velmar")));
    const QString source = at("YarroCore.ini");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("[Connection]\r\nEnvironmentName=int\n\xff\xfe\x00 bytes\r\r\n", 37));
    file.close();

    EXPECT_TRUE(PS::backupYarroCore(source));
    const QString target = at("C/ProgramData") + "/Velmar/YarroCore.ini.bak";
    int status = -1;
    VelmarTest::runShell("cmp '" + source.toStdString() + "' '" + target.toStdString() + "'", &status);
    EXPECT_EQ(status, 0);

    // Nothing to back up.
    EXPECT_TRUE(PS::backupYarroCore(at("missing.ini")));
    EXPECT_FALSE(QFile::exists(at("C/ProgramData") + "/Velmar/missing.ini.bak"));
    // No folder to back up into.
    ASSERT_TRUE(QDir(at("C/ProgramData/Velmar")).removeRecursively());
    EXPECT_FALSE(PS::backupYarroCore(source));
}

TEST_F(PlatformFolders, AccessListOfThePathOrItsFolder)
{
    ASSERT_TRUE(QDir().mkpath(at("data")));
    ASSERT_EQ(VelmarTest::runShell("chmod 700 '" + mRoot.at("data") + "' && touch '" + mRoot.at("data/file")
                                   + "' && chmod 644 '" + mRoot.at("data/file") + "' && echo ok"),
              "ok\n");
    QString folderList;
    QString fileList;
    QString parentList;
    ASSERT_TRUE(PS::GetDACLStringFromPath(at("data"), false, folderList));
    ASSERT_TRUE(PS::GetDACLStringFromPath(at("data/file"), false, fileList));
    ASSERT_TRUE(PS::GetDACLStringFromPath(at("data/file"), true, parentList));
    EXPECT_TRUE(folderList.startsWith("D:"));
    EXPECT_NE(folderList, fileList);
    EXPECT_EQ(parentList, folderList);

    LogRecorder log;
    QString untouched = "kept";
    EXPECT_FALSE(PS::GetDACLStringFromPath("", false, untouched));
    EXPECT_FALSE(PS::GetDACLStringFromPath(at("missing"), false, untouched));
    EXPECT_EQ(untouched, "kept");
    const auto entries = log.take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "Path was empty, can't get DACL.");
    EXPECT_EQ(entries[1].second, "Unable to get DACL for path: " + at("missing") + " Error: 2");
}

TEST_F(PlatformFolders, SameSignerOnlyWhenBothSignaturesVerify)
{
    const VelmarTest::SignatureFixtures fixtures =
        VelmarTest::makeSignatureFixtures(VelmarTest::makeTempDir("signing"), mRoot.path());
    std::map<VelmarTest::SignatureCase, QString> file;
    for (const auto& f : fixtures.files)
        file[f.kind] = QString::fromStdString(f.path);
    const QString probe = QString::fromStdString(VelmarTest::signedProbe());
    using C = VelmarTest::SignatureCase;

    EXPECT_TRUE(PS::compareFileSigning(probe, file[C::DevelopmentSigned]));
    EXPECT_FALSE(PS::compareFileSigning(probe, file[C::OtherTrustedName]));
    EXPECT_FALSE(PS::compareFileSigning(probe, file[C::Unsigned]));
    EXPECT_FALSE(PS::compareFileSigning(file[C::Unsigned], file[C::Unsigned]));
    // The same certificate, but the signatures prove nothing: one signer is not trusted, the
    // other file was changed after signing.
    EXPECT_FALSE(PS::compareFileSigning(file[C::UntrustedSigner], file[C::UntrustedSigner]));
    EXPECT_FALSE(PS::compareFileSigning(probe, file[C::ChangedByte]));
}

TEST_F(PlatformFolders, PrivilegedCreationFailsWithoutTheService)
{
    LogRecorder log;
    EXPECT_FALSE(PS::createYarroCore());
    bool expired = true;
    int error = -1;
    int systemError = -1;
    EXPECT_FALSE(PS::createFolderElevated(at("folder"), "D:(A;;FA;;;WD)", &expired, &error, &systemError));
    // No service is installed and no signed service program stands beside this one: the start
    // fails as a failed launch.
    EXPECT_EQ(error, 6);
    EXPECT_EQ(systemError, 0);
    EXPECT_TRUE(expired); // untouched: no client said anything
    EXPECT_FALSE(QFileInfo::exists(at("folder")));
    EXPECT_FALSE(PS::createFolderElevated("", "", nullptr, nullptr, nullptr));

    QStringList errors;
    for (const auto& entry : log.take())
        if (entry.first == LogError || entry.first == LogWarning)
            errors << entry.second;
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.contains("Escalation failure: kCommandErrorProcessExecutionFailure System Error: 0 Command: "
                                "checkIsRunningElevatedAndUACOK UAC Reason: PlatformService: Create YarroCore.ini"));
    EXPECT_TRUE(errors.contains("Failed to escalate for YarroCore.ini creation.  Error: 6"));
    EXPECT_TRUE(errors.contains("createFolderElevated called with empty directory."));
}

} // namespace
