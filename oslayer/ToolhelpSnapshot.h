#pragma once
// Process lists (CreateToolhelp32Snapshot, Process32FirstW/NextW) taken from /proc at the moment
// the snapshot is made.

#include "oslayer/WinError.h"

#include <string>
#include <vector>

namespace oslayer {

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32W {
    DWORD th32ProcessID = 0;
    DWORD th32ParentProcessID = 0;
    DWORD cntThreads = 0;
    std::u16string szExeFile; // image name: base name of the executable
};

class ToolhelpSnapshot {
public:
    bool isValid() const { return m_valid; }

private:
    friend ToolhelpSnapshot CreateToolhelp32Snapshot(DWORD, DWORD);
    friend bool Process32FirstW(ToolhelpSnapshot&, PROCESSENTRY32W&);
    friend bool Process32NextW(ToolhelpSnapshot&, PROCESSENTRY32W&);
    std::vector<PROCESSENTRY32W> m_processes;
    size_t m_next = 0;
    bool m_valid = false;
};

// Without TH32CS_SNAPPROCESS the snapshot holds no process. `processId` is ignored.
ToolhelpSnapshot CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// False with ERROR_NO_MORE_FILES (18) past the last process.
bool Process32FirstW(ToolhelpSnapshot& snapshot, PROCESSENTRY32W& entry);
bool Process32NextW(ToolhelpSnapshot& snapshot, PROCESSENTRY32W& entry);

} // namespace oslayer
