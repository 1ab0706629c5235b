#pragma once
// MiniDumpWriteDump: a minidump-format file of this process written by the layer itself. Streams:
// SystemInfo (AMD64, platform Linux 0x8201), ThreadList (the faulting thread with its context and
// stack), Exception, ModuleList and MemoryList (the stack; with MiniDumpWithFullMemory also the
// readable private mappings, within a bound).

#include "oslayer/Exceptions.h"

#include <cstdio>

namespace oslayer {

constexpr DWORD MiniDumpNormal = 0x0;
constexpr DWORD MiniDumpWithFullMemory = 0x2;

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId = 0;
    EXCEPTION_POINTERS* ExceptionPointers = nullptr;
    bool ClientPointers = false;
};

constexpr DWORD MINIDUMP_SIGNATURE = 0x504D444D; // "MDMP"
constexpr DWORD MINIDUMP_VERSION = 0xA793;
constexpr DWORD kMiniDumpPlatformLinux = 0x8201;
// A full-memory dump stops adding mappings at this size.
constexpr std::size_t kMiniDumpFullMemoryLimit = std::size_t(256) << 20;

// Writes the dump of the calling process into `file` (from its current position). Without
// exception information the calling thread's own registers are recorded. False with the last
// error when the file cannot be written.
bool MiniDumpWriteDump(DWORD processId, std::FILE* file, DWORD dumpType,
                       const MINIDUMP_EXCEPTION_INFORMATION* exceptionParam);

} // namespace oslayer
