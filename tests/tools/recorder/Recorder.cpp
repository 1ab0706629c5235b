// A program that the setup starts in the tests under the names of the programs it runs (a staged
// setup, the legacy tool, the runtime installers, the service installers). Everything it does is
// steered by files beside its own path <exe>, so that it behaves the same however it was started
// (directly, through sudo, through the privileged service, by descriptor):
//
//   <exe>.record   one line is appended per run: {"pid":…,"uid":…,"euid":…,"cwd":"…","exe":"…",
//                  "root":"…","args":["…",…]} (args without the program name; root is
//                  VELMAR_MACHINE_ROOT or ""); a run that may not write there appends to
//                  <VELMAR_MACHINE_ROOT>/records/<exe's file name>.record instead
//   <exe>.exit     the exit code as a decimal number (-1 exits with 255), or "kill" to end by
//                  SIGKILL; absent: 0
//   <exe>.hold     a path that the run opens for reading and keeps open until it ends
//   <exe>.block    while this file exists, the run waits (after recording) until it is removed
//   <VELMAR_MACHINE_ROOT>/records/<exe's file name>.block
//                  the same for a copy that is not there yet when the test steers it (a program
//                  that an install puts in place); while it waits, <…>.block.waiting exists
//   <VELMAR_MACHINE_ROOT>/records/<exe's file name>.registers
//                  a key below HKEY_LOCAL_MACHINE that a run as root creates with the DWORD value
//                  "Installed" 1 before it ends, as a runtime installer registers its runtime
//
// The line is written with one append, so that a test waiting for N lines sees whole runs.
#include "RecorderRecord.h"

#include "oslayer/Registry.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace VelmarRecorder;

// Waits until `block` is gone, watching its folder; gives up after ten minutes so that a test that
// died never leaves the program behind for good.
void waitWhileExists(const std::string& block)
{
    const std::string folder = block.substr(0, block.rfind('/'));
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch >= 0)
        inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF);
    int waitedMs = 0;
    while (access(block.c_str(), F_OK) == 0 && waitedMs < 600000) {
        pollfd entry {watch, POLLIN, 0};
        const int ready = watch >= 0 ? poll(&entry, 1, 1000) : (usleep(100000), 0);
        if (ready > 0) {
            char events[4096];
            const ssize_t n = read(watch, events, sizeof events);
            (void)n;
        } else {
            waitedMs += watch >= 0 ? 1000 : 100;
        }
    }
    if (watch >= 0)
        close(watch);
}

// Creates the key named in `registers` (a run as root only) with "Installed" = DWORD 1.
void registerRuntime(const std::string& registers)
{
    std::string key;
    if (geteuid() != 0 || !readSmallFile(registers, key) || key.empty())
        return;
    oslayer::RegKey created;
    if (oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, std::u16string(key.begin(), key.end()), 0, 0,
                                 oslayer::KEY_WRITE | oslayer::KEY_WOW64_32KEY, created, nullptr)
        != oslayer::ERROR_SUCCESS)
        return;
    const oslayer::DWORD one = 1;
    oslayer::RegSetValueExW(created, u"Installed", 0, oslayer::REG_DWORD, &one, sizeof one);
    oslayer::RegCloseKey(created);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string self = ownPath();
    if (self.empty())
        return 120;

    std::string held;
    int heldFd = -1;
    if (readSmallFile(self + ".hold", held) && !held.empty())
        heldFd = open(held.c_str(), O_RDONLY);

    record(self, argc, argv);

    if (access((self + ".block").c_str(), F_OK) == 0)
        waitWhileExists(self + ".block");
    const char* root = std::getenv("VELMAR_MACHINE_ROOT");
    const std::string rootBlock = root && *root ? blockInRecordsPath(root, self) : std::string();
    if (!rootBlock.empty() && access(rootBlock.c_str(), F_OK) == 0) {
        const std::string waiting = rootBlock + ".waiting";
        const int fd = open(waiting.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            close(fd);
        waitWhileExists(rootBlock);
        unlink(waiting.c_str());
    }

    if (root && *root)
        registerRuntime(registersInRecordsPath(root, self));
    if (heldFd >= 0)
        close(heldFd);

    return requestedExitCode(self);
}
