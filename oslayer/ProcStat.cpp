#include "oslayer/ProcStat.h"

#include "oslayer/TextSplit.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/NativePath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace oslayer {

namespace {

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::int64_t bootTimeSeconds()
{
    static std::once_flag once;
    static std::int64_t bootTime = 0;
    std::call_once(once, [] {
        std::string stat;
        if (ReadWholeFile("/proc/stat", stat) != ERROR_SUCCESS)
            return;
        const auto at = stat.find("\nbtime ");
        if (at != std::string::npos)
            bootTime = std::strtoll(stat.c_str() + at + 7, nullptr, 10);
    });
    return bootTime;
}

} // namespace

bool ReadProcStat(pid_t pid, ProcStat& stat)
{
    std::string text;
    if (ReadWholeFile(procPath(pid, "stat"), text) != ERROR_SUCCESS)
        return false;
    // The command name may hold blanks and parentheses: the fields start after the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    const std::vector<std::string> fields = SplitText(text.substr(std::min(close + 2, text.size())), ' ', false);
    // fields[0] is the state (field 3 of the file).
    if (fields.size() < 20)
        return false;
    stat.ended = fields[0] == "Z" || fields[0] == "X";
    stat.parent = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
    stat.ttyNumber = static_cast<int>(std::strtol(fields[4].c_str(), nullptr, 10));
    stat.threads = std::strtol(fields[17].c_str(), nullptr, 10);
    stat.startTicks = std::strtoull(fields[19].c_str(), nullptr, 10);
    return true;
}

FILETIME ProcessStartTime(const ProcStat& stat)
{
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    const auto seconds = static_cast<std::int64_t>(stat.startTicks / static_cast<unsigned long long>(ticksPerSecond));
    const auto rest = static_cast<std::int64_t>(stat.startTicks % static_cast<unsigned long long>(ticksPerSecond));
    return FileTimeFromUnix(bootTimeSeconds() + seconds, rest * 1000000000 / ticksPerSecond);
}

std::string ProcessExePath(pid_t pid, DWORD* error)
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink(procPath(pid, "exe").c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            if (error)
                *error = ErrnoToWinError(errno);
            return {};
        }
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProcessImageName(pid_t pid)
{
    std::string exe = ProcessExePath(pid);
    if (!exe.empty())
        return NameOf(exe);
    std::string cmdline;
    if (ReadWholeFile(procPath(pid, "cmdline"), cmdline) == ERROR_SUCCESS && !cmdline.empty() && cmdline[0] != '\0')
        return NameOf(cmdline.substr(0, cmdline.find('\0')));
    std::string comm;
    ReadWholeFile(procPath(pid, "comm"), comm);
    while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return comm;
}

} // namespace oslayer
