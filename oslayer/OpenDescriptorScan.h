#pragma once
// Walking every open descriptor of every process through /proc/<pid>/fd: the one scan behind the
// Restart Manager's holder list and the system handle table. Processes whose descriptor table
// the caller may not read (other users' processes, unless the caller is root) are left out.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oslayer {

// Calls `visit` with the pid, the descriptor number and a descriptor of the process's
// /proc/<pid>/fd folder (valid during the call), in ascending pid order.
void ForEachOpenDescriptor(const std::function<void(pid_t pid, int fd, int fdFolder)>& visit);

// The processes that have `path` open, once each: a descriptor counts when its target is exactly
// `path` (an absolute path without links, as /proc shows targets).
std::vector<pid_t> ProcessesHoldingPath(const std::string& path);

} // namespace oslayer
