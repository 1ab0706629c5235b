#pragma once
// What the end-to-end cases share: a fresh machine and the platform, the package built on demand,
// and the check of a complete install.

#include "support/platform/InstallPlatform.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "helpers/ZipMaker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace EndToEndTest {

using VelmarTest::FreshMachine;
using VelmarTest::LocalPlatform;
using VelmarTest::RecorderRun;
using Route = LocalPlatform::Route;


inline std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The last `count` lines of a log, their column padding squeezed to one space.
inline std::string lastLines(const std::string& text, int count)
{
    size_t start = text.size();
    for (int found = 0; start > 0 && found < count;)
        if (text[--start] == '\n' && start + 1 < text.size())
            ++found;
    if (start < text.size() && text[start] == '\n')
        ++start;
    std::string out;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] != ' ' || out.empty() || out.back() != ' ')
            out += text[i];
    return out;
}

// Everything the run wrote to its logs, for a failure's message. The last lines of each come
// first: a long message may be shown cut in the middle.
inline std::string logs(const FreshMachine& machine)
{
    const std::string user = fileText(machine.userLogPath());
    const std::string elevated = fileText(machine.elevatedLogPath());
    return "--- last lines of the setup log:\n" + lastLines(user, 12) + "\n--- last lines of the elevated log:\n"
           + lastLines(elevated, 8) + "\n--- setup log:\n" + user + "\n--- elevated log:\n" + elevated;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(VelmarTest::haveProgram("xvfb-run") && VelmarTest::haveProgram("sudo"))
            << "scripts/install-deps.sh installs them";
        folder = VelmarTest::makeSharedTempDir();
        machine = std::make_unique<FreshMachine>(folder, platform);
        ASSERT_TRUE(machine->ready());
    }
    // Builds the package the platform serves.
    void usePackage(const VelmarTest::PackageOptions& options = {})
    {
        VelmarTest::PlatformRelease release = platform.release();
        release.version = options.version;
        release.packagePath = QString::fromStdString(VelmarTest::buildPackage(folder + "/package", options));
        ASSERT_FALSE(release.packagePath.isEmpty());
        platform.setRelease(release);
    }
    void TearDown() override
    {
        machine.reset();
        QDir(QString::fromStdString(folder)).removeRecursively();
    }

    // Checks the state of a complete install of the platform's package, in `install` (by default
    // the default install folder).
    void expectInstalled(std::string install = std::string())
    {
        if (install.empty())
            install = machine->installFolder();
        expectInstalledFiles(install);
        expectRegistered(install);
    }

    // The package's files in `install`, root's and as the package holds them.
    void expectInstalledFiles(const std::string& install)
    {
        const std::string zip = platform.release().packagePath.toStdString();
        for (const std::string& entry : VelmarTest::packageEntries(zip)) {
            SCOPED_TRACE(entry);
            const std::string path = install + "/" + entry;
            struct stat st {};
            if (entry == "winhttp.dll") {
                EXPECT_NE(::lstat(path.c_str(), &st), 0) << "left out of every install";
                continue;
            }
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 022, 0u) << "writable by others than root";
            EXPECT_EQ(VelmarTest::differenceFromPackage(zip, entry, path), "");
        }
    }

    // The machine's registration, shortcuts, service and runtimes of an install in `install`.
    void expectRegistered(const std::string& install)
    {
        // The machine's registration and shortcuts.
        const std::string machineHive = fileText(machine->at("registry/HKLM.reg"));
        const std::string version = platform.release().version.toStdString();
        EXPECT_NE(machineHive.find("\"ClientVersion\"=\"" + version + "\""), std::string::npos) << machineHive;
        EXPECT_NE(machineHive.find("\"InstallSuccesfull\"=\"true\""), std::string::npos);
        EXPECT_NE(machineHive.find("\"DisplayVersion\"=\"" + version + "\""), std::string::npos);
        // A folder of root's alone: every account's links open the client.
        EXPECT_NE(machineHive.find("link2yarro\\shell\\open\\command]"), std::string::npos);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(
            machine->at("C/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmar/Velmar.lnk"))));
        // The service program registered itself once.
        int services = 0;
        QDirIterator scm(QString::fromStdString(machine->at("scm")), {QStringLiteral("*.json")}, QDir::Files);
        while (scm.hasNext())
            services += fileText(scm.next().toStdString()).find("VelmarClientService.exe") != std::string::npos;
        EXPECT_EQ(services, 1);
        // The runtimes that were installed were installed by root, quietly.
        size_t runtimeRuns = 0;
        for (const char* installer : VelmarTest::kRuntimeInstallers)
            for (const RecorderRun& run : VelmarTest::RecorderCopy(install + "/" + installer).runs()) {
                ++runtimeRuns;
                EXPECT_EQ(run.euid, 0u) << installer;
                EXPECT_EQ(run.args, std::vector<std::string>{"/q"}) << installer;
            }
        EXPECT_GE(runtimeRuns, 3u);
    }

    std::string folder;
    LocalPlatform platform;
    std::unique_ptr<FreshMachine> machine;
};

} // namespace EndToEndTest
