#pragma once
// A named mutex private to the current process (CreateMutexA with a name that carries the process
// id). Every module of the process shares it, copies of one library loaded twice included, and it
// works during static initialisation, before any machine root exists: it is a lock on a file in the
// user's runtime folder ($XDG_RUNTIME_DIR, else an owner-only folder below /tmp), which the
// holder's death releases. Threads of the process exclude each other through it too.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

class ProcessMutex {
public:
    ProcessMutex() = default;
    ~ProcessMutex(); // CloseHandle: releases the mutex when held
    ProcessMutex(const ProcessMutex&) = delete;
    ProcessMutex& operator=(const ProcessMutex&) = delete;

    // CreateMutexA(no security, not owned, name). False with the last error set.
    bool Create(const char* name);

    // WaitForSingleObject without time-out: WAIT_OBJECT_0, or WAIT_FAILED with the last error set.
    DWORD Wait();

    // ReleaseMutex.
    bool Release();

    // While held: removes the name, so that the next Create makes a new mutex. Holders of the old
    // one that wait for it move over to the new one.
    void RemoveName();

private:
    int m_fd = -1;
    bool m_held = false;
    std::string m_path;
};

} // namespace oslayer
