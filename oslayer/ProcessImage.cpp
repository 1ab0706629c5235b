#include "oslayer/ProcessImage.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ProcStat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace oslayer {

namespace {

std::string procEntry(pid_t pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + (entry ? std::string("/") + entry : std::string());
}

// The value of a "Name:\tvalue" line of /proc/<pid>/status; empty when there is none.
std::string statusField(pid_t pid, const char* name)
{
    std::ifstream status(procEntry(pid, "status"));
    const std::string prefix = std::string(name) + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return {};
}

} // namespace

bool ReadProcessImage(pid_t pid, ProcessImage& image)
{
    image = ProcessImage();
    if (pid <= 0)
        return false;
    ProcStat before;
    ProcStat after;
    struct stat st {};
    // The start read on both sides of the image: the id cannot have changed hands in between.
    if (!ReadProcStat(pid, before) || before.ended || ::stat(procEntry(pid, "exe").c_str(), &st) != 0
        || !ReadProcStat(pid, after) || after.startTicks != before.startTicks)
        return false;
    image.device = st.st_dev;
    image.inode = st.st_ino;
    image.startTicks = before.startTicks;
    return true;
}

UniqueFd OpenProcessImageFile(pid_t pid)
{
    if (pid <= 0)
        return UniqueFd();
    return UniqueFd(::open(procEntry(pid, "exe").c_str(), O_RDONLY | O_CLOEXEC));
}

pid_t ProcessTracer(pid_t pid)
{
    const std::string value = statusField(pid, "TracerPid");
    if (value.empty())
        return -1;
    char* end = nullptr;
    const long tracer = std::strtol(value.c_str(), &end, 10);
    return end == value.c_str() ? -1 : static_cast<pid_t>(tracer);
}

bool ProcessReachableByItsAccount(pid_t pid)
{
    // The real and effective uids of the process: the second and third words of "Uid:".
    const std::string uids = statusField(pid, "Uid");
    unsigned long real = 0, effective = 0;
    if (uids.empty() || std::sscanf(uids.c_str(), "%lu %lu", &real, &effective) != 2)
        return true;
    if (real == 0 && effective == 0)
        return false;
    // The folder /proc/<pid> itself keeps the account's owner; the files in it show the state.
    struct stat st {};
    if (::stat(procEntry(pid, "environ").c_str(), &st) != 0)
        return true;
    return st.st_uid != 0;
}

bool MakeOwnProcessUnreachable()
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace oslayer
