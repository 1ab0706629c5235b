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

    // What `sudo -n -l -- program` (the elevation's own question) answers the user.
    const auto allowed = [&](const std::string& program) {
        return VelmarTest::runInChild(
                   [&] {
                       const std::string command = "sudo -n -l -- '" + program + "' >/dev/null 2>&1";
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
    EXPECT_FALSE(allowed("/bin/sh"));
    EXPECT_FALSE(allowed(VelmarTest::builtSetupProgram())) << "only the copy the rule names";
    machine->removeSudo();
    EXPECT_FALSE(allowed(machine->setupProgram()));
}

} // namespace
