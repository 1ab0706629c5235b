#pragma once
// What a privileged peer needs to know about the process at the other end of a socket, beyond
// its id: which image it runs (so that an execve since it was judged shows), whether another
// process traces it, and whether its own account can still reach into it.

#include "oslayer/UniqueFd.h"

#include <string>
#include <sys/types.h>

namespace oslayer {

// The executable a process runs and the process itself: the file's device and inode (as
// /proc/<pid>/exe opens, so a file renamed or replaced on disk changes nothing) and the start
// of the process (a reused id differs there). Equal readings mean the same process still runs
// the same image: an execve of any other file changes the inode.
struct ProcessImage {
    dev_t device = 0;
    ino_t inode = 0;
    unsigned long long startTicks = 0;

    bool operator==(const ProcessImage& other) const
    {
        return device == other.device && inode == other.inode && startTicks == other.startTicks;
    }
    bool operator!=(const ProcessImage& other) const { return !(*this == other); }
};

// False when the process is gone or its image cannot be read.
bool ReadProcessImage(pid_t pid, ProcessImage& image);

// The executable file a process runs, opened for reading through /proc/<pid>/exe: the file the
// process was started from, also when it has been renamed, replaced or removed since. Invalid when
// the process is gone or the caller may not see its image.
UniqueFd OpenProcessImageFile(pid_t pid);

// The process that traces `pid` (TracerPid), 0 for none; -1 when it cannot be read.
pid_t ProcessTracer(pid_t pid);

// Whether the process's own account may attach to it or read and write its memory: a process
// that made itself non-dumpable (PR_SET_DUMPABLE 0) has its /proc entries owned by root, while
// a dumpable one of an ordinary account has them owned by that account. Root's processes read
// as not reachable (no other account reaches them anyway); an unreadable process as reachable.
bool ProcessReachableByItsAccount(pid_t pid);

// Makes the calling process non-dumpable, so that its own account can no longer attach to it or
// write its memory. False when the kernel refuses.
bool MakeOwnProcessUnreachable();

} // namespace oslayer
