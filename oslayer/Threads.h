#pragma once
// Threads with the Windows meaning: started suspended when asked, waitable through handles that
// carry the exit code, with a priority, a priority boost, an ideal processor and an affinity mask.
//
// A handle is a value from the layer's handle table, never a pointer to the thread itself: a
// closed or stale handle is refused with ERROR_INVALID_HANDLE instead of touching freed memory.
// Every handle must be closed with CloseHandle; the thread lives on without handles.

#include "oslayer/WinError.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace oslayer {

struct ThreadHandleValue;
using HTHREAD = ThreadHandleValue*;
using DWORD_PTR = std::uint64_t;

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
// The ideal-processor value that means "no preference": SetThreadIdealProcessor with it only
// reports the current value.
constexpr DWORD MAXIMUM_PROCESSORS = 32;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

using ThreadStartRoutine = unsigned (*)(void* argument);

// _beginthreadex: a new thread running start(argument); `stackSize` 0 takes the system default.
// With CREATE_SUSPENDED it waits for ResumeThread before it calls `start`. Null on failure (last
// error set); `threadId` gets the thread's id.
HTHREAD BeginThreadEx(std::size_t stackSize, ThreadStartRoutine start, void* argument, DWORD flags,
                      DWORD* threadId);

// The previous suspend count, or 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HTHREAD thread);

// WAIT_OBJECT_0 once the thread has ended, WAIT_TIMEOUT after `milliseconds` (INFINITE waits
// without limit), WAIT_FAILED for a bad handle.
DWORD WaitForSingleObject(HTHREAD thread, DWORD milliseconds);

// STILL_ACTIVE while the thread runs, afterwards its start routine's result.
bool GetExitCodeThread(HTHREAD thread, DWORD* exitCode);

bool CloseHandle(HTHREAD thread);

// The pseudo handle that stands for the calling thread in every function here; it needs no
// closing and cannot be waited for by other threads. DuplicateHandle turns it into a real one.
HTHREAD GetCurrentThread();

// A new handle on the thread of `source`, within this process and with the same access. A real
// handle of a thread the layer did not start is marked ended when that thread exits.
bool DuplicateHandle(HTHREAD source, HTHREAD* target);

// The thread's id (GetCurrentThreadId is in Account.h); 0 for a bad handle.
DWORD GetThreadId(HTHREAD thread);

// Names the thread for debuggers and the system's thread list; the system keeps its first 15
// bytes (cut at a whole UTF-8 character).
bool SetThreadDescription(HTHREAD thread, const std::string& utf8Name);

// The Windows priorities -15, -2..2 and 15 are stored and applied as a nice value where the
// system allows (a refused raise still counts as set); any other value fails with 87.
bool SetThreadPriority(HTHREAD thread, int priority);
// The stored priority; THREAD_PRIORITY_NORMAL for a bad handle.
int GetThreadPriority(HTHREAD thread);

// Stored only: the system has no priority boost to switch off.
bool SetThreadPriorityBoost(HTHREAD thread, bool disable);
bool GetThreadPriorityBoost(HTHREAD thread, bool* disabled);

// Stored only: the previous ideal processor (0 until one is set), or 0xFFFFFFFF for a bad handle
// or a processor at or above MAXIMUM_PROCESSORS other than MAXIMUM_PROCESSORS itself.
DWORD SetThreadIdealProcessor(HTHREAD thread, DWORD processor);

// Applies the mask to the thread's processors; the previous mask, or 0 on failure.
DWORD_PTR SetThreadAffinityMask(HTHREAD thread, DWORD_PTR mask);
bool GetProcessAffinityMask(DWORD_PTR* processMask, DWORD_PTR* systemMask);

struct SystemInfo {
    DWORD dwNumberOfProcessors = 0;
};
void GetSystemInfo(SystemInfo* info);

// The high end of the calling thread's stack (the base of a downward-growing stack), or 0.
std::uintptr_t GetCurrentThreadStackBase();

} // namespace oslayer
