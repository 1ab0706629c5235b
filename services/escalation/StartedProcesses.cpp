#include "services/escalation/StartedProcesses.h"

#include "oslayer/ProcStat.h"

#include <map>
#include <mutex>

namespace Velmar {
namespace Escalation {

namespace StartedProcesses {

namespace {

std::mutex gLock;
std::map<pid_t, unsigned long long> gStarted; // id -> start ticks

} // namespace

void add(pid_t pid)
{
    oslayer::ProcStat stat;
    if (!oslayer::ReadProcStat(pid, stat))
        return;
    std::lock_guard<std::mutex> guard(gLock);
    gStarted[pid] = stat.startTicks;
}

bool contains(pid_t pid)
{
    oslayer::ProcStat stat;
    if (!oslayer::ReadProcStat(pid, stat))
        return false;
    std::lock_guard<std::mutex> guard(gLock);
    const auto found = gStarted.find(pid);
    return found != gStarted.end() && found->second == stat.startTicks;
}

} // namespace StartedProcesses

} // namespace Escalation
} // namespace Velmar
