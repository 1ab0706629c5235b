// The runtime redistributables and the service installers: which rows run on a 64-bit and a
// 32-bit system, how the registry's "Installed" decides, what a missing or unsigned installer
// does, and how each installer is started.
#include "tests/thinsetup/support/InstallMachine.h"

#include "ThinSetup/util/RegistryValues.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"
#include "oslayer/TickCount64.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

using Velmar::ThinSetup::ThinSetupError;
using VelmarTest::RecorderCopy;

namespace {

struct Row {
    const char* installer;
    const char* key; // "Installed" below HKLM; null for the services
    const char* argument;
    bool only64Bit;
};

const Row kRows[] = {
    {"vcredist_x64_vs2015.exe", "SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64", "/q", true},
    {"vcredist_x86_vs2015.exe", "SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x86", "/q", false},
    {"vcredist_x64.exe", "SOFTWARE\\Microsoft\\VisualStudio\\12.0\\VC\\Runtimes\\x64", "/q", true},
    {"vcredist_x86.exe", "SOFTWARE\\Microsoft\\VisualStudio\\12.0\\VC\\Runtimes\\x86", "/q", false},
    {"vcredist_x64_vs2010.exe", "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\VC\\VCRedist\\x64", "/q", true},
    {"vcredist_x86_vs2010.exe", "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\VC\\VCRedist\\x86", "/q", false},
    {"VelmarClientService.exe", nullptr, "/nsisinstall", false},
    {"VelmarWebHelperService.exe", nullptr, "/nsisinstall", false},
};

class Dependencies : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const Row& row : kRows)
            recorders[row.installer] = machine.placeRecorder(QString::fromLatin1(row.installer));
    }
    void TearDown() override { oslayer::SetIsWow64ProcessExportedForTest(true); }

    size_t runsOf(const char* installer) const { return recorders.at(installer).runs().size(); }

    InstallTest::InstallMachine machine;
    std::map<std::string, RecorderCopy> recorders;
};

TEST_F(Dependencies, RunsTheRowsOfTheSystemsKindEachAsRootInTheInstallFolderWithItsSwitch)
{
    for (const bool wow64 : {true, false}) {
        SCOPED_TRACE(wow64 ? "64-bit" : "32-bit");
        for (auto& recorder : recorders)
            recorder.second.clearRuns();
        oslayer::SetIsWow64ProcessExportedForTest(wow64);
        ASSERT_TRUE(machine.ctl().installClientDependencies().isNoError());
        for (const Row& row : kRows) {
            SCOPED_TRACE(row.installer);
            const std::vector<VelmarTest::RecorderRun> runs = recorders.at(row.installer).runs();
            if (row.only64Bit && !wow64) {
                EXPECT_TRUE(runs.empty());
                continue;
            }
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].args, std::vector<std::string>{row.argument});
            EXPECT_EQ(runs[0].cwd, machine.install().toStdString());
            EXPECT_EQ(runs[0].euid, 0u);
        }
    }
}

TEST_F(Dependencies, InstalledOneSkipsARuntimeAndZeroTextOrNoKeyInstallsIt)
{
    using InstallTest::writeDword;
    using InstallTest::writeText;
    writeDword(oslayer::HKEY_LOCAL_MACHINE, QString::fromLatin1(kRows[0].key), QStringLiteral("Installed"), 1);
    writeDword(oslayer::HKEY_LOCAL_MACHINE, QString::fromLatin1(kRows[1].key), QStringLiteral("Installed"), 0);
    writeText(oslayer::HKEY_LOCAL_MACHINE, QString::fromLatin1(kRows[2].key), QStringLiteral("Installed"),
              QStringLiteral("1"));
    ASSERT_TRUE(machine.ctl().installClientDependencies().isNoError());
    EXPECT_EQ(runsOf(kRows[0].installer), 0u);
    EXPECT_EQ(runsOf(kRows[1].installer), 1u);
    EXPECT_EQ(runsOf(kRows[2].installer), 1u); // the text "1" is not the DWORD 1
    EXPECT_EQ(runsOf(kRows[3].installer), 1u); // no key
}

TEST_F(Dependencies, MissingInstallers)
{
    // A missing VS2010 installer is skipped with a warning, a missing web helper silently.
    ASSERT_EQ(::unlink(machine.installed(QStringLiteral("vcredist_x86_vs2010.exe")).toUtf8().constData()), 0);
    ASSERT_EQ(::unlink(machine.installed(QStringLiteral("VelmarWebHelperService.exe")).toUtf8().constData()), 0);
    ASSERT_TRUE(machine.ctl().installClientDependencies().isNoError());
    EXPECT_EQ(runsOf("VelmarClientService.exe"), 1u);

    // A missing installer of rows 1 to 4 stops the step before the later rows.
    for (auto& recorder : recorders)
        recorder.second.clearRuns();
    ASSERT_EQ(::unlink(machine.installed(QStringLiteral("vcredist_x86_vs2015.exe")).toUtf8().constData()), 0);
    const ThinSetupError error = machine.ctl().installClientDependencies();
    EXPECT_TRUE(error.isType(ThinSetupError::kLaunchExecutableFailed));
    bool named = false;
    for (const auto* context : error.contexts)
        named = named || (context->message.startsWith(QStringLiteral("Unable to install VS2015 x86 runtime: ")) &&
                          context->message.endsWith(QStringLiteral("vcredist_x86_vs2015.exe Return code: 0")));
    EXPECT_TRUE(named);
    EXPECT_EQ(runsOf("vcredist_x86.exe"), 0u);
    EXPECT_EQ(runsOf("VelmarClientService.exe"), 0u);
}

QString installMark()
{
    return InstallTest::readValue(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"),
                                  QStringLiteral("InstallSuccesfull"))
        .text();
}

TEST_F(Dependencies, AnInstallerThatFailsDoesNotFailTheStep)
{
    recorders.at("vcredist_x64_vs2015.exe").setExitCode(1603);
    recorders.at("VelmarClientService.exe").setExitCode(-1);
    InstallTest::writeText(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"),
                           QStringLiteral("InstallSuccesfull"), QStringLiteral("false"));
    ThinSetupTest::LogRecorder log;
    EXPECT_TRUE(machine.ctl().installClientDependencies().isNoError());
    // The step that ends the install marks it finished.
    EXPECT_EQ(installMark(), QStringLiteral("true"));
    EXPECT_EQ(runsOf("VelmarWebHelperService.exe"), 1u);
    // Their codes are kept as warnings (-1 arrives as 255).
    EXPECT_EQ(log.count(Velmar::Services::LogWarning, QStringLiteral("Installer reported a failure or a needed restart: ") +
                                                          machine.installed(QStringLiteral("VelmarClientService.exe")) +
                                                          QStringLiteral(" ; 255")),
              1);
}

TEST_F(Dependencies, AnUnsignedInstallerIsNotStarted)
{
    recorders["VelmarClientService.exe"] =
        machine.placeRecorder(QStringLiteral("VelmarClientService.exe"), RecorderCopy::Signature::Unsigned);
    InstallTest::writeText(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"),
                           QStringLiteral("InstallSuccesfull"), QStringLiteral("false"));
    const ThinSetupError error = machine.ctl().installClientDependencies();
    EXPECT_TRUE(error.isType(ThinSetupError::kInvalidCodeSignature));
    EXPECT_EQ(installMark(), QStringLiteral("false"));
    EXPECT_EQ(runsOf("VelmarClientService.exe"), 0u);
    EXPECT_EQ(runsOf("VelmarWebHelperService.exe"), 0u);
}

// Root runs the installers only from an install folder that no other account can change, reached
// without a link: the folder's name may lie in the requester's own folder, whose owner can put a
// folder of its own (with the maker's programs of its choice beside their libraries) at it.
TEST_F(Dependencies, NothingRunsFromAnInstallFolderAnotherAccountCanChange)
{
    const std::string install = machine.install().toStdString();
    const std::string link = machine.root.at("linked");
    ASSERT_EQ(::symlink(install.c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::string shell; // makes the case, run as root
        QString folder;
        std::string undo;
    } cases[] = {
        {"another account's folder at the name", "chown -R nobody '" + install + "'", machine.install(),
         "chown -R root '" + install + "'"},
        {"a folder every account may write", "chmod 0777 '" + install + "'", machine.install(),
         "chmod 0755 '" + install + "'"},
        {"reached through a link", "true", QString::fromStdString(link), "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarTest::runShell(c.shell);
        machine.ctl().installArguments.installFolder = c.folder;
        EXPECT_FALSE(machine.ctl().installClientDependencies().isNoError());
        VelmarTest::runShell(c.undo);
        for (const Row& row : kRows)
            EXPECT_EQ(runsOf(row.installer), 0u) << row.installer;
    }
    machine.ctl().installArguments.installFolder = machine.install();
    ASSERT_TRUE(machine.ctl().installClientDependencies().isNoError());
    EXPECT_EQ(runsOf("VelmarClientService.exe"), 1u);
}

// The installers start from the install folder as the run holds it, never from what its name
// names later: the requester, who owns the folder above it (the installed client's folder, made
// by root in a folder of the requester's own), moves root's folder aside while the first
// installer runs and puts another folder of root's (an earlier install with other programs) at
// its name.
TEST_F(Dependencies, TheInstallersRunFromTheFolderHeldWhateverItsNameNamesLater)
{
    oslayer::SetIsWow64ProcessExportedForTest(false);
    const QString theirs = QString::fromStdString(machine.root.at("Theirs"));
    const QString held = theirs + QStringLiteral("/Velmar");
    const QString earlier = theirs + QStringLiteral("/Earlier");
    std::map<std::string, RecorderCopy> installed;
    for (const Row& row : kRows) {
        installed[row.installer] = machine.placeRecorder(QStringLiteral("../../../Theirs/Velmar/") + row.installer);
        machine.placeRecorder(QStringLiteral("../../../Theirs/Earlier/") + row.installer);
    }
    machine.placeRecorder(QStringLiteral("../../../Theirs/Velmar/Velmar.exe"));
    ASSERT_EQ(::chown(theirs.toUtf8().constData(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    ASSERT_EQ(::chmod(machine.root.path().c_str(), 0755), 0);
    InstallTest::writeText(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"), QStringLiteral("VelmarPath"),
                           held + QStringLiteral("/Velmar.exe"));
    machine.details()->refresh();
    ASSERT_TRUE(machine.details()->isInstalled());
    qputenv("SUDO_UID", QByteArray::number(VelmarTest::nobodyUid()));
    const RecorderCopy& first = installed.at(kRows[1].installer);
    first.setBlocking();
    machine.ctl().installArguments.installFolder = held;
    ThinSetupError result = ThinSetupError::kNoError;
    std::thread step([&] { result = machine.ctl().installClientDependencies(); });
    const bool started = first.waitForRuns(1);
    const int moved = VelmarTest::runInChild(
        [&] {
            return std::rename(held.toUtf8().constData(), (theirs + QStringLiteral("/Aside")).toUtf8().constData()) == 0 &&
                           std::rename(earlier.toUtf8().constData(), held.toUtf8().constData()) == 0
                       ? 0
                       : 1;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    first.release();
    step.join();
    qunsetenv("SUDO_UID");
    ASSERT_TRUE(started);
    ASSERT_EQ(moved, 0);
    EXPECT_TRUE(result.isNoError());
    for (const Row& row : kRows) {
        if (row.only64Bit)
            continue;
        SCOPED_TRACE(row.installer);
        EXPECT_EQ(RecorderCopy((theirs + QStringLiteral("/Aside/") + row.installer).toStdString()).runs().size(), 1u);
        EXPECT_TRUE(RecorderCopy((held + QLatin1Char('/') + row.installer).toStdString()).runs().empty());
    }
}

TEST_F(Dependencies, NeedTheElevatedArguments)
{
    machine.ctl().hasInstallArguments = false;
    EXPECT_TRUE(machine.ctl().installClientDependencies().isType(ThinSetupError::kInternalParameterError));
    EXPECT_EQ(runsOf("VelmarClientService.exe"), 0u);
}

} // namespace
