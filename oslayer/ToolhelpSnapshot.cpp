#include "oslayer/ToolhelpSnapshot.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ProcStat.h"
#include "oslayer/ProcessIds.h"
#include "oslayer/Utf.h"

namespace oslayer {

ToolhelpSnapshot CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    ToolhelpSnapshot snapshot;
    snapshot.m_valid = true;
    if (!(flags & TH32CS_SNAPPROCESS))
        return snapshot;
    for (pid_t pid : ListProcessIds()) {
        ProcStat stat;
        // Ended while the list was read, or ended and not yet waited for by its parent: a snapshot
        // lists running processes only.
        if (!ReadProcStat(pid, stat) || stat.ended)
            continue;
        PROCESSENTRY32W entry;
        entry.th32ProcessID = static_cast<DWORD>(pid);
        entry.th32ParentProcessID = static_cast<DWORD>(stat.parent);
        entry.cntThreads = static_cast<DWORD>(stat.threads);
        entry.szExeFile = Utf8ToUtf16(ProcessImageName(pid));
        snapshot.m_processes.push_back(std::move(entry));
    }
    return snapshot;
}

bool Process32FirstW(ToolhelpSnapshot& snapshot, PROCESSENTRY32W& entry)
{
    snapshot.m_next = 0;
    return Process32NextW(snapshot, entry);
}

bool Process32NextW(ToolhelpSnapshot& snapshot, PROCESSENTRY32W& entry)
{
    if (!snapshot.m_valid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (snapshot.m_next >= snapshot.m_processes.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    entry = snapshot.m_processes[snapshot.m_next++];
    return true;
}

} // namespace oslayer
