#include "oslayer/RestartManager.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/OpenDescriptorScan.h"
#include "oslayer/ProcStat.h"
#include "oslayer/Utf.h"

#include <climits>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/random.h>
#include <unistd.h>

namespace oslayer {

namespace {

struct Session {
    std::vector<std::string> files;
};

std::mutex gSessionsMutex;
std::map<DWORD, Session> gSessions;
DWORD gNextSession = 1;

// The form /proc shows as a descriptor's target: absolute, links resolved.
std::string targetForm(const std::u16string& file)
{
    const std::string mapped = MapWindowsPath(Utf16ToUtf8(file));
    char resolved[PATH_MAX];
    if (::realpath(mapped.c_str(), resolved))
        return resolved;
    return mapped;
}

// The processes whose running program is `path`: a running image holds its file as an open one
// does.
std::vector<pid_t> processesRunningImage(const std::string& path)
{
    std::vector<pid_t> running;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return running;
    std::string target(path.size() + 2, '\0');
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0')
            continue;
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        const ssize_t n = ::readlink(link.c_str(), target.data(), path.size() + 1);
        if (n == static_cast<ssize_t>(path.size()) && target.compare(0, path.size(), path) == 0)
            running.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return running;
}

} // namespace

DWORD RmStartSession(DWORD* sessionHandle, DWORD, std::u16string& sessionKey)
{
    if (!sessionHandle)
        return ERROR_INVALID_PARAMETER;
    unsigned char random[CCH_RM_SESSION_KEY / 2] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return ERROR_GEN_FAILURE;
    std::string key;
    char hex[3];
    for (unsigned char b : random) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        key += hex;
    }
    sessionKey = Utf8ToUtf16(key);
    std::lock_guard<std::mutex> lock(gSessionsMutex);
    *sessionHandle = gNextSession++;
    gSessions[*sessionHandle] = Session {};
    return ERROR_SUCCESS;
}

DWORD RmRegisterResources(DWORD sessionHandle, const std::vector<std::u16string>& files)
{
    std::vector<std::string> targets;
    for (const std::u16string& file : files)
        targets.push_back(targetForm(file));
    std::lock_guard<std::mutex> lock(gSessionsMutex);
    const auto it = gSessions.find(sessionHandle);
    if (it == gSessions.end())
        return ERROR_INVALID_HANDLE;
    it->second.files.insert(it->second.files.end(), targets.begin(), targets.end());
    return ERROR_SUCCESS;
}

DWORD RmGetList(DWORD sessionHandle, unsigned* procInfoNeeded, unsigned* procInfo, RM_PROCESS_INFO* affectedApps,
                DWORD* rebootReasons)
{
    if (!procInfoNeeded || !procInfo || !rebootReasons || (*procInfo > 0 && !affectedApps))
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> lock(gSessionsMutex);
        const auto it = gSessions.find(sessionHandle);
        if (it == gSessions.end())
            return ERROR_INVALID_HANDLE;
        files = it->second.files;
    }
    std::map<pid_t, RM_PROCESS_INFO> holders;
    for (const std::string& file : files) {
        std::vector<pid_t> pids = ProcessesHoldingPath(file);
        for (pid_t pid : processesRunningImage(file))
            pids.push_back(pid);
        for (pid_t pid : pids) {
            ProcStat stat;
            if (holders.count(pid) || !ReadProcStat(pid, stat))
                continue;
            RM_PROCESS_INFO info;
            info.Process.dwProcessId = static_cast<DWORD>(pid);
            info.Process.ProcessStartTime = ProcessStartTime(stat);
            info.strAppName = Utf8ToUtf16(ProcessImageName(pid));
            info.ApplicationType = stat.ttyNumber != 0 ? RmConsole : RmUnknownApp;
            holders.emplace(pid, std::move(info));
        }
    }
    *rebootReasons = RmRebootReasonNone;
    *procInfoNeeded = static_cast<unsigned>(holders.size());
    if (holders.size() > *procInfo) {
        *procInfo = 0;
        return ERROR_MORE_DATA;
    }
    unsigned i = 0;
    for (auto& entry : holders)
        affectedApps[i++] = std::move(entry.second);
    *procInfo = i;
    return ERROR_SUCCESS;
}

DWORD RmEndSession(DWORD sessionHandle)
{
    std::lock_guard<std::mutex> lock(gSessionsMutex);
    return gSessions.erase(sessionHandle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace oslayer
