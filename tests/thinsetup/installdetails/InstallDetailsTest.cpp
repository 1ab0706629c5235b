// Finding an existing client install, its version, the data and default folders and the staged
// version, on a fresh machine root per case.

#include "ThinSetup/util/VelmarInstallDetails.h"

#include "helpers/ProcessState.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/Registry.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using Velmar::ThinSetup::VelmarInstallDetails;
using Velmar::Services::LogEvent;

namespace {

const QString kWrongPath = QStringLiteral("The ClientPathKey does not contain the correct executable path");

void makeFile(const std::string& path, const std::string& content = "x")
{
    QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
    std::ofstream(path) << content;
}

void copyFile(const char* from, const std::string& to)
{
    QDir().mkpath(QString::fromStdString(to.substr(0, to.rfind('/'))));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(from), QString::fromStdString(to)));
}

} // namespace

TEST(InstallDetails, FindsTheClientFromTheSwitchOrTheRegistry)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::u16string velmarPath; // empty: no value
        std::vector<std::string> files; // below the root
        bool installed;
        std::string folder; // below the root; empty: none
        bool wrongPathLogged;
    };
    const Case cases[] = {
        {"registry path of an existing client", {}, u"D:\\Games\\Velmar\\Velmar.exe", {"D/Games/Velmar/Velmar.exe"}, true,
         "D/Games/Velmar", false},
        {"registry path of a missing client", {}, u"D:\\Games\\Velmar\\Velmar.exe", {}, false, "", false},
        {"other letter case in the registry text", {}, u"D:\\Games\\Velmar\\velmar.exe", {"D/Games/Velmar/velmar.exe"},
         false, "", true},
        {"other letter case on disk", {}, u"D:\\Games\\Velmar\\Velmar.exe", {"D/games/velmar/VELMAR.EXE"}, true,
         "D/games/velmar", false},
        {"switch folder without the executable", {"/InstallPath:E:\\Velmar"}, u"D:\\Games\\Velmar\\Velmar.exe",
         {"E/Velmar/readme.txt", "D/Games/Velmar/Velmar.exe"}, false, "E/Velmar", false},
        {"switch folder with the executable", {"/InstallPath:E:\\Velmar"}, u"", {"E/Velmar/Velmar.exe"}, true, "E/Velmar",
         false},
        {"missing switch folder falls back to the registry", {"/InstallPath:E:\\Nowhere"}, u"D:\\V\\Velmar.exe",
         {"D/V/Velmar.exe"}, true, "D/V", false},
        {"simulated install", {"/Simulate:install"}, u"D:\\V\\Velmar.exe", {"D/V/Velmar.exe"}, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarTest::ScopedMachineRoot root;
        if (!c.velmarPath.empty())
            ThinSetupTest::setVelmarValue(u"VelmarPath", oslayer::REG_SZ, c.velmarPath);
        for (const std::string& file : c.files)
            makeFile(root.at(file));
        auto switches = ThinSetupTest::switches(c.arguments);
        ThinSetupTest::LogRecorder log;
        VelmarInstallDetails details(switches.get());
        EXPECT_EQ(details.isInstalled(), c.installed);
        EXPECT_EQ(details.getInstallPath(), c.folder.empty() ? QString() : QString::fromStdString(root.at(c.folder)));
        EXPECT_EQ(log.count(LogEvent, kWrongPath), c.wrongPathLogged ? 1 : 0);
    }
}

TEST(InstallDetails, ReadsTheRegistryValueAsTextWithinItsLimit)
{
    VelmarTest::ScopedMachineRoot root;
    makeFile(root.at("D/Bin/Velmar.exe"));
    // 2,100 bytes of VelmarPath are more than the reader takes: ClientPath is used.
    ThinSetupTest::setVelmarValue(u"VelmarPath", oslayer::REG_SZ, u"D:\\Long\\" + std::u16string(1042, u'x') + u"\\Velmar.exe");
    ThinSetupTest::setVelmarValue(u"ClientPath", oslayer::REG_BINARY, u"D:\\Bin\\Velmar.exe");
    auto switches = ThinSetupTest::switches({});
    {
        VelmarInstallDetails details(switches.get());
        EXPECT_TRUE(details.isInstalled());
        EXPECT_EQ(details.getInstallPath(), QString::fromStdString(root.at("D/Bin")));
    }
    oslayer::RegKey key;
    ASSERT_EQ(oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, oslayer::KEY_ALL_ACCESS, key),
              oslayer::ERROR_SUCCESS);
    ASSERT_EQ(oslayer::RegDeleteValueW(key, u"ClientPath"), oslayer::ERROR_SUCCESS);
    VelmarInstallDetails details(switches.get());
    EXPECT_FALSE(details.isInstalled());
    EXPECT_TRUE(details.getInstallPath().isEmpty());
}

TEST(InstallDetails, VersionFoldersAndSimulatedUpdate)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(QDir(QString::fromStdString(root.at("C/ProgramData"))).removeRecursively());
    makeFile(root.at("D/V/Velmar.exe"));
    copyFile(CLIENT_LIBRARY_FIXTURE, root.at("D/V/VelmarClient.dll"));
    ThinSetupTest::setVelmarValue(u"VelmarPath", oslayer::REG_SZ, u"D:\\V\\Velmar.exe");
    auto plain = ThinSetupTest::switches({});
    VelmarInstallDetails details(plain.get());
    // The library is found as "velmarClient.dll" whatever its letter case on disk.
    EXPECT_EQ(details.getInstalledVersion(), "10.5.85.44831");
    const QString data = QString::fromStdString(root.at("C/ProgramData/Velmar"));
    EXPECT_EQ(details.getDataFolder(), data);
    EXPECT_TRUE(QDir(QString::fromStdString(root.at("C/ProgramData"))).exists());
    EXPECT_EQ(details.getSelfUpdatePath(), data + "/SelfUpdate");
    EXPECT_EQ(details.getStagedUpdatePath(), data + "/SelfUpdate/Staged");
    EXPECT_EQ(details.getDefaultInstallPath(), QString::fromStdString(root.at("C/Program Files (x86)/Velmar")));

    details.setLanguage("de_DE");
    details.refresh();
    EXPECT_EQ(details.language(), "de_DE");

    auto update = ThinSetupTest::switches({"/Simulate:update"});
    VelmarInstallDetails simulated(update.get());
    EXPECT_TRUE(simulated.isInstalled());
    EXPECT_EQ(simulated.getInstallPath(), simulated.getDefaultInstallPath());
    EXPECT_EQ(simulated.getInstalledVersion(), "9.9.9.9");
}

// An install that began and never reached its end ("false") is no install, so the next run
// installs again; installs from before the mark (no value) and finished ones ("true") stand.
TEST(InstallDetails, AnInstallMarkedUnfinishedCountsAsNotInstalled)
{
    struct Case {
        const char* name;
        std::u16string mark; // empty: no value
        bool installed;
    };
    const Case cases[] = {
        {"no mark", u"", true},
        {"finished", u"true", true},
        {"unfinished", u"false", false},
        {"unfinished in other letter case", u"False", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarTest::ScopedMachineRoot root;
        makeFile(root.at("D/V/Velmar.exe"));
        copyFile(CLIENT_LIBRARY_FIXTURE, root.at("D/V/VelmarClient.dll"));
        ThinSetupTest::setVelmarValue(u"VelmarPath", oslayer::REG_SZ, u"D:\\V\\Velmar.exe");
        if (!c.mark.empty())
            ThinSetupTest::setVelmarValue(u"InstallSuccesfull", oslayer::REG_SZ, c.mark);
        auto switches = ThinSetupTest::switches({});
        VelmarInstallDetails details(switches.get());
        EXPECT_EQ(details.isInstalled(), c.installed);
        EXPECT_EQ(details.getInstallPath(), c.installed ? QString::fromStdString(root.at("D/V")) : QString());
        EXPECT_EQ(details.getInstalledVersion(), c.installed ? QStringLiteral("10.5.85.44831") : QString());
    }
}

TEST(InstallDetails, StagedVersionOnlyFromAWellFormedManifest)
{
    // The product's name, as the setup sets it, names its machine-wide folder.
    const VelmarTest::ScopedApplicationName product(QStringLiteral("Velmar"));
    VelmarTest::ScopedMachineRoot root;
    const std::string manifest = root.at("C/ProgramData/Velmar/SelfUpdate/stagedupdate.json");
    const struct {
        const char* content;
        const char* version;
    } cases[] = {
        {R"({"stagedUpdate": {"version": "10.6.1.2"}})", "10.6.1.2"},
        {"not json", ""},
        {R"({"other": {"version": "10.6.1.2"}})", ""},
        {R"({"stagedUpdate": {"version": 10.6}})", ""},
    };
    auto switches = ThinSetupTest::switches({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        makeFile(manifest, c.content);
        VelmarInstallDetails details(switches.get());
        EXPECT_EQ(details.stagedVersion(), c.version);
        std::ifstream in(manifest);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    }

    // Any account may put something else at the name: a link to a good manifest is not followed,
    // and a pipe with no writer is not waited on.
    const std::string elsewhere = root.at("elsewhere.json");
    makeFile(elsewhere, R"({"stagedUpdate": {"version": "10.6.1.2"}})");
    std::remove(manifest.c_str());
    ASSERT_EQ(::symlink(elsewhere.c_str(), manifest.c_str()), 0);
    EXPECT_EQ(VelmarInstallDetails(switches.get()).stagedVersion(), "");
    std::remove(manifest.c_str());
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0666), 0);
    EXPECT_EQ(VelmarInstallDetails(switches.get()).stagedVersion(), "");
}
