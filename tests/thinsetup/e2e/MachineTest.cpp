// The fresh machine the end-to-end runs start from.

#include "EndToEndSupport.h"

#include <cstdio>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

using namespace EndToEndTest;

namespace {

// The fresh machine: the core ini root's alone, the user's own hive and profile, and a sudo rule
// that lets the user elevate the setup copy and nothing else, gone once removed.
TEST_F(EndToEnd, TheMachineLetsTheUserElevateOnlyTheSetup)
{
    struct stat st {};
    ASSERT_EQ(::stat((machine->installFolder() + "/YarroCore.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_NE(fileText(machine->installFolder() + "/YarroCore.ini").find("UpdateURL=" + platform.updateUrlTemplate().toStdString()),
              std::string::npos);
    for (const std::string& sub : {"registry/HKCU-" + machine->user() + ".reg", "C/Users/" + machine->user() + "/AppData/Local"}) {
        ASSERT_EQ(::stat(machine->at(sub).c_str(), &st), 0) << sub;
        EXPECT_EQ(st.st_uid, machine->uid()) << sub;
    }
    EXPECT_EQ(fileText(machine->at("network-connectivity")), "0x40");

    // What `sudo -n -l -- program arguments` (the elevation's own question) answers the user.
    const auto allowed = [&](const std::string& program, const std::string& arguments = " /Elevated /Version=1") {
        return VelmarTest::runInChild(
                   [&] {
                       const std::string command = "sudo -n -l -- '" + program + "'" + arguments + " >/dev/null 2>&1";
                       return std::system(command.c_str()) == 0 ? 0 : 1;
                   },
                   machine->uid(), machine->gid()) == 0;
    };
    // Rules of earlier runs: one whose process is gone (killed before it could remove its rule) is
    // removed; one of a live process stays.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string orphan = "/etc/sudoers.d/velmar-platform-" + std::to_string(gone);
    const std::string live = "/etc/sudoers.d/velmar-platform-" + std::to_string(::getppid());
    const std::string rule = machine->user() + " ALL=(root) NOPASSWD: " + machine->at("nothing-here") + "\n";
    for (const std::string& path : {orphan, live})
        std::ofstream(path) << rule;
    ASSERT_TRUE(machine->allowSudo());
    EXPECT_NE(::access(orphan.c_str(), F_OK), 0);
    EXPECT_EQ(::access(live.c_str(), F_OK), 0);
    std::remove(live.c_str());
    std::remove(orphan.c_str());
    EXPECT_TRUE(allowed(machine->setupProgram()));
    EXPECT_FALSE(allowed(machine->setupProgram(), "")) << "the setup as root, showing its page";
    EXPECT_FALSE(allowed(machine->setupProgram(), " /Silent /Elevated"));
    EXPECT_FALSE(allowed("/bin/sh"));
    EXPECT_FALSE(allowed(VelmarTest::builtSetupProgram())) << "only the copy the rule names";
    machine->removeSudo();
    EXPECT_FALSE(allowed(machine->setupProgram()));
}

// The user tries to bring code of its own into the root setup through the rule: the web engine's
// renderer command in its flags, kept through the environment, asked to be kept, or set on sudo's
// command line. Sudo refuses each before anything runs, and what the rule lets through carries
// none of it.
TEST_F(EndToEnd, TheSudoRuleCarriesNothingThatChoosesCodeToRoot)
{
    ASSERT_TRUE(machine->allowSudo());
    const std::string folder = VelmarTest::makeSharedTempDir();
    const std::string marker = folder + "/ran-as-root";
    const std::string script = folder + "/renderer.sh";
    std::ofstream(script) << "#!/bin/sh\nid -u > '" << marker << "'\nexec \"$@\"\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string flags = "QTWEBENGINE_CHROMIUM_FLAGS=--renderer-cmd-prefix=" + script;
    const std::string setup = "'" + machine->setupProgram() + "'";
    const auto asUser = [&](const std::string& command) {
        return VelmarTest::runInChild(
            [&] {
                const std::string line = "cd / && " + command + " >/dev/null 2>&1 </dev/null";
                return std::system(line.c_str()) == 0 ? 0 : 1;
            },
            machine->uid(), machine->gid());
    };
    EXPECT_EQ(asUser("env " + flags + " sudo -n -- " + setup), 1) << "the setup shown as root";
    EXPECT_EQ(asUser("env " + flags + " sudo -n --preserve-env=QTWEBENGINE_CHROMIUM_FLAGS -- " + setup +
                     " /Elevated /Version=1"),
              1);
    EXPECT_EQ(asUser("sudo -n " + flags + " -- " + setup + " /Elevated /Version=1"), 1);
    EXPECT_EQ(asUser("env QT_QPA_PLATFORM_PLUGIN_PATH=" + folder + " LD_LIBRARY_PATH=" + folder +
                     " sudo -n --preserve-env=QT_QPA_PLATFORM_PLUGIN_PATH,LD_LIBRARY_PATH -- " + setup +
                     " /Elevated /Version=1"),
              1);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the user's script ran";
    machine->removeSudo();
}

} // namespace
