#pragma once
// What the crash report lists of its own process: its threads (the Toolhelp thread snapshot, from
// /proc/self/task) with their base priority, and its open files (the handle table's "File"
// objects, from /proc/self/fd).

#include "oslayer/WinError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oslayer {

struct THREADENTRY32 {
    DWORD th32ThreadID = 0;
    long tpBasePri = 8; // normal priority, moved by the thread's nice value
};

// The threads of this process; empty when /proc cannot be read.
std::vector<THREADENTRY32> ListCurrentProcessThreads();

struct OpenFileEntry {
    std::string path;
    std::uint64_t size = 0;
    bool directory = false;
};

// The regular files and folders this process holds open, once each.
std::vector<OpenFileEntry> ListCurrentProcessOpenFiles();

} // namespace oslayer
