// The setup's folders and their permissions, made as root and as an ordinary user.

#include "ThinSetup/controllers/VelmarFolderController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/MachineRoot.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::VelmarFolderController;
using Velmar::ThinSetup::VelmarInstallDetails;

namespace {

std::string modeAndOwner(const std::string& path)
{
    return VelmarTest::runShell("stat -c '%a %U' '" + path + "'");
}

QString lastContexts(const ThinSetupError& error, int n)
{
    QStringList messages;
    for (int i = std::max(0, error.contexts.size() - n); i < error.contexts.size(); ++i)
        messages << error.contexts[i]->message;
    return messages.join(" | ");
}

} // namespace

TEST(SetupFolders, TempFoldersAsRootAreOpenToAllAndInheritIt)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root";
    ThinSetupTest::ReachableMachineRoot root;
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    VelmarFolderController folders(&details);
    const std::string data = root.at("C/ProgramData/Velmar");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const ThinSetupError error = folders.createOrRefreshVelmarTempFolders();
        ASSERT_TRUE(error.isNoError()) << error.toString().toStdString();
        EXPECT_EQ(modeAndOwner(data), "777 root\n");
        // The inner two are made without permissions of their own: they inherit the data folder's.
        EXPECT_EQ(modeAndOwner(data + "/SelfUpdate"), "777 root\n");
        EXPECT_EQ(modeAndOwner(data + "/SelfUpdate/Staged"), "777 root\n");
    }
    // The unelevated copy writes the staged update.
    EXPECT_EQ(VelmarTest::runAsNobody([&] {
                  std::ofstream out(data + "/SelfUpdate/Staged/package.zip");
                  return out.good() ? 0 : 1;
              }),
              0);
}

TEST(SetupFolders, ApplicationFolderDefaultsToTheInstalledClient)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root";
    VelmarTest::ScopedMachineRoot root;
    QDir().mkpath(QString::fromStdString(root.at("E/Velmar")));
    auto switches = ThinSetupTest::switches({"/InstallPath:E:\\Velmar"});
    VelmarInstallDetails details(switches.get());
    VelmarFolderController folders(&details);
    std::ofstream(root.at("E/Velmar/file.txt")) << "x";
    const ThinSetupError error = folders.createOrRefreshVelmarApplicationFolder(QString());
    ASSERT_TRUE(error.isNoError()) << error.toString().toStdString();
    // Restricted: what the folder and its files keep comes from their parents alone.
    EXPECT_EQ(modeAndOwner(root.at("E/Velmar")), "755 root\n");
    EXPECT_EQ(modeAndOwner(root.at("E/Velmar/file.txt")), "644 root\n");
}

TEST(SetupFolders, FailuresAsAnOrdinaryUserNameTheFolder)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root";
    struct Case {
        const char* name;
        bool makeDataFolder; // root's, before the user runs
        int type;
        int code;
        const char* contexts;
    };
    const Case cases[] = {
        {"data folder owned by root", true, ThinSetupError::kSetFileFolderPermissionsError, 5,
         "Unable to set permissions for Velmar temp folder | Error when refreshing Velmar temp folders"},
        {"ProgramData not writable", false, ThinSetupError::kCreateDirectoryFailed, 5,
         "Unable to create Velmar temp folder | Error when refreshing Velmar temp folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThinSetupTest::ReachableMachineRoot root;
        const std::string data = root.at("C/ProgramData/Velmar");
        if (c.makeDataFolder)
            ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
        VelmarTest::expectPassInChild(
            [&] {
                auto switches = ThinSetupTest::switches({});
                VelmarInstallDetails details(switches.get());
                VelmarFolderController folders(&details);
                const ThinSetupError error = folders.createOrRefreshVelmarTempFolders();
                EXPECT_EQ(error.type, c.type);
                EXPECT_EQ(error.code, c.code);
                EXPECT_EQ(lastContexts(error, 2).toStdString(), c.contexts);
            },
            VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
        EXPECT_FALSE(QDir(QString::fromStdString(data + "/SelfUpdate")).exists());
    }
}
