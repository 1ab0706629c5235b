#include "oslayer/Processes.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ExitCode.h"
#include "oslayer/SpawnFileActions.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace oslayer {

bool CreateProcessAndWait(const std::string& applicationPath, const std::vector<std::string>& arguments,
                          DWORD& exitCode, bool quiet)
{
    if (applicationPath.empty() || applicationPath.front() != '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    SpawnFileActions files;
    // The child gets none of this process's handles but the standard three.
    if (!files.valid || ::posix_spawn_file_actions_addclosefrom_np(&files.actions, kFirstNonStandardFd) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (quiet
        && (::posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0) != 0
            || ::posix_spawn_file_actions_adddup2(&files.actions, 1, 2) != 0)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(applicationPath.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, applicationPath.c_str(), &files.actions, nullptr, argv.data(), environ);
    if (error != 0) {
        SetLastError(ErrnoToWinError(error));
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            SetLastErrorFromErrno();
            return false;
        }
    }
    exitCode = ExitCodeOfWaitStatus(status);
    return true;
}

} // namespace oslayer
