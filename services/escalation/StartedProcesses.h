#pragma once
// The processes that this service started, known by id and start time, so that a reused process
// id never stands for one of them. The process commands may act on these whatever account they
// run as.

#include <sys/types.h>

namespace Velmar {
namespace Escalation {

namespace StartedProcesses {

// Records a process that the service has just started.
void add(pid_t pid);
// Whether `pid` is still the process that the service started under that id.
bool contains(pid_t pid);

} // namespace StartedProcesses

} // namespace Escalation
} // namespace Velmar
