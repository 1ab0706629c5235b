#include "oslayer/ShellExecute.h"

#include "oslayer/UserProcess.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ExitCode.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Processes.h"
#include "oslayer/RootVariable.h"
#include "oslayer/SpawnFileActions.h"
#include "oslayer/Utf.h"
#include "oslayer/VersionInfo.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace oslayer {

namespace {

std::atomic<bool> gPromptRefused {false};
std::mutex gLauncherMutex;
std::vector<std::string> gTestLauncher;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Whether the sudo rules let this user run `program` with `arguments` without being asked for a
// password (a rule may pin the arguments).
bool sudoAllows(const std::string& program, const std::vector<std::string>& arguments)
{
    DWORD code = 1;
    std::vector<std::string> query = {"-n", "-l", "--", program};
    query.insert(query.end(), arguments.begin(), arguments.end());
    return executable("/usr/bin/sudo") && CreateProcessAndWait("/usr/bin/sudo", query, code, true) && code == 0;
}

struct Elevation {
    std::vector<std::string> command; // empty when the user cannot be elevated
    bool throughLauncher = false;
};

// The command that runs `program` elevated, with the result channel's name where a launcher
// would not pass the environment on.
Elevation elevatedCommand(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& channel)
{
    {
        std::lock_guard<std::mutex> lock(gLauncherMutex);
        if (!gTestLauncher.empty()) {
            Elevation elevation {gTestLauncher, true};
            elevation.command.push_back(program);
            return elevation;
        }
    }
    if (::geteuid() == 0)
        return {{program}, false};
    // Only the result channel goes with the program, whichever launcher takes it: nothing of the
    // caller's environment is root's to act on (not its display, whose cookie file root would read
    // for it, nor the machine root, which root takes from root: MachineRoot.h).
    const std::string preserve = std::string("--preserve-env=") + kElevationResultVariable;
    if (sudoAllows(program, arguments))
        return {{"/usr/bin/sudo", "-n", preserve, "--", program}, true};
    if (executable("/usr/bin/pkexec")) {
        // pkexec starts the program with a clean environment.
        return {{"/usr/bin/pkexec", "/usr/bin/env", std::string(kElevationResultVariable) + "=" + channel, program}, true};
    }
    return {};
}

DWORD exitCodeOf(int status)
{
    return ExitCodeOfWaitStatus(status);
}

} // namespace

ShellProcess::~ShellProcess() { reapIfEnded(); }

ShellProcess::ShellProcess(ShellProcess&& other) noexcept
    : m_pid(other.m_pid), m_ended(other.m_ended), m_exitCode(other.m_exitCode), m_result(std::move(other.m_result))
{
    other.m_pid = -1;
}

ShellProcess& ShellProcess::operator=(ShellProcess&& other) noexcept
{
    if (this != &other) {
        reapIfEnded();
        m_pid = other.m_pid;
        m_ended = other.m_ended;
        m_exitCode = other.m_exitCode;
        m_result = std::move(other.m_result);
        other.m_pid = -1;
    }
    return *this;
}

void ShellProcess::ended(int status)
{
    m_ended = true;
    m_exitCode = m_result.isOpen() ? m_result.collect(exitCodeOf(status)) : exitCodeOf(status);
}

void ShellProcess::reapIfEnded()
{
    if (m_pid <= 0 || m_ended)
        return;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        ended(status);
}

bool ShellExecuteExW(SHELLEXECUTEINFOW& info)
{
    info.hProcess = ShellProcess();
    const std::string program = Utf16ToUtf8(info.lpFile);
    if (program.empty() || program.front() != '/' ||
        (info.imageFd < 0 && ::access(program.c_str(), F_OK) != 0))
        return FailWithLastError(ERROR_FILE_NOT_FOUND);
    bool elevate = false;
    if (info.lpVerb == u"runas")
        elevate = true;
    else if (info.lpVerb.empty() || info.lpVerb == u"open")
        elevate = FileRequiresAdministrator(info.lpFile);
    else
        return FailWithLastError(ERROR_NO_ASSOCIATION);

    std::vector<std::string> command = {program};
    std::vector<std::string> arguments;
    for (const std::u16string& word : CommandLineToArgvW(info.lpParameters))
        arguments.push_back(Utf16ToUtf8(word));
    ElevationResultChannel channel;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, kElevationResultVariable, std::strlen(kElevationResultVariable)) != 0 ||
            (*entry)[std::strlen(kElevationResultVariable)] != '=')
            environment.push_back(*entry);
    // A process of root starts every program as root: on root's own choices only.
    if (::geteuid() == 0)
        environment = RootChildEnvironment(environment, MachineRoot());
    if (elevate) {
        if (gPromptRefused || !channel.open())
            return FailWithLastError(ERROR_CANCELLED);
        const Elevation elevation = elevatedCommand(program, arguments, channel.name());
        if (elevation.command.empty())
            return FailWithLastError(ERROR_CANCELLED);
        command = elevation.command;
        if (info.imageFd >= 0 && command.size() != 1)
            return FailWithLastError(ERROR_NOT_SUPPORTED);
        if (elevation.throughLauncher)
            environment.push_back(std::string(kElevationResultVariable) + "=" + channel.name());
        else
            channel = ElevationResultChannel(); // started directly: its own exit code is its result
    }
    command.insert(command.end(), arguments.begin(), arguments.end());

    posix_spawn_file_actions_t files;
    if (::posix_spawn_file_actions_init(&files) != 0)
        return FailWithLastError(ERROR_NOT_ENOUGH_MEMORY);
    const std::string directory = Utf16ToUtf8(info.lpDirectory);
    // The image goes to the first descriptor after the standard ones and is executed through its
    // /proc name, so that no other descriptor of the caller reaches the program.
    std::string image = command.front();
    int error = 0;
    if (info.imageFd >= 0) {
        error = ::posix_spawn_file_actions_adddup2(&files, info.imageFd, kFirstNonStandardFd);
        image = "/proc/self/fd/" + std::to_string(kFirstNonStandardFd);
    }
    // The folder is entered while the caller's descriptors are still there, so that a folder held
    // open by the caller may be named through its /proc name.
    if (error == 0 && !directory.empty())
        error = ::posix_spawn_file_actions_addchdir_np(&files, directory.c_str());
    if (error == 0)
        error = ::posix_spawn_file_actions_addclosefrom_np(&files, kFirstNonStandardFd + (info.imageFd >= 0 ? 1 : 0));
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (error == 0)
        error = ::posix_spawn(&pid, image.c_str(), &files, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&files);
    if (error != 0)
        return FailWithLastError(ErrnoToWinError(error));

    ShellProcess started;
    started.m_pid = pid;
    started.m_result = std::move(channel);
    if (info.fMask & SEE_MASK_NOCLOSEPROCESS)
        info.hProcess = std::move(started);
    SetLastError(ERROR_SUCCESS);
    return true;
}

DWORD WaitForSingleObject(ShellProcess& process, DWORD milliseconds)
{
    if (!process.valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (process.m_ended)
        return WAIT_OBJECT_0;
    if (milliseconds != INFINITE) {
        if (milliseconds != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        process.reapIfEnded();
        return process.m_ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    int status = 0;
    while (::waitpid(process.m_pid, &status, 0) < 0) {
        if (errno != EINTR) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
    }
    process.ended(status);
    return WAIT_OBJECT_0;
}

bool GetExitCodeProcess(const ShellProcess& process, DWORD& exitCode)
{
    if (!process.valid())
        return FailWithLastError(ERROR_INVALID_HANDLE);
    exitCode = process.m_ended ? process.m_exitCode : STILL_ACTIVE;
    return true;
}

void SetElevationPromptRefusedForTest(bool refused) { gPromptRefused = refused; }

void SetElevationLauncherForTest(const std::vector<std::string>& launcher)
{
    std::lock_guard<std::mutex> lock(gLauncherMutex);
    gTestLauncher = launcher;
}

} // namespace oslayer
