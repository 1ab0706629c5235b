#pragma once
// What the layer reads about a process from /proc (kept in one place for the process, snapshot
// and lock-owner modules).

#include "oslayer/FileTime.h"

#include <string>
#include <sys/types.h>

namespace oslayer {

struct ProcStat {
    bool ended = false; // a zombie or dead entry: the process has ended, only its record is left
    pid_t parent = 0;
    int ttyNumber = 0;
    long threads = 0;
    unsigned long long startTicks = 0; // clock ticks after boot
};

// /proc/<pid>/stat; false when the process is gone or the file does not parse.
bool ReadProcStat(pid_t pid, ProcStat& stat);

// The process's start as a FILETIME: the boot time plus its start ticks. The same process always
// gives the same value, so two readings compare equal exactly when the pid was not reused.
FILETIME ProcessStartTime(const ProcStat& stat);

// The target of /proc/<pid>/exe; empty with `error` set (a Windows error) when it cannot be read.
std::string ProcessExePath(pid_t pid, DWORD* error = nullptr);

// The image name a process list shows: the base name of its executable, else of its first
// argument, else the kernel's short name.
std::string ProcessImageName(pid_t pid);

} // namespace oslayer
