#pragma once
// The processes that this service started, known by id and start time, so that a reused process
// id never stands for one of them, and the account each was started for. The process commands
// act on such a process for that account whatever account it runs as (a program started as root
// for a caller included), and for no other account.

#include <sys/types.h>

namespace Velmar {
namespace Escalation {

namespace StartedProcesses {

// Records a process that the service has just started.
void add(pid_t pid);
// Records the account that the process just added under `pid` was started for; nothing when
// `pid` is no longer that process.
void startedFor(pid_t pid, uid_t account);
// Whether `pid` is still the process that the service started under that id for `account`.
bool contains(pid_t pid, uid_t account);

} // namespace StartedProcesses

} // namespace Escalation
} // namespace Velmar
