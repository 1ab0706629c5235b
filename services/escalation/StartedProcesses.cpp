#include "services/escalation/StartedProcesses.h"

#include "oslayer/ProcStat.h"

#include <map>
#include <mutex>

namespace Velmar {
namespace Escalation {

namespace StartedProcesses {

namespace {

struct Started {
    unsigned long long startTicks = 0;
    uid_t account = static_cast<uid_t>(-1); // -1 until startedFor names it
};

std::mutex gLock;
std::map<pid_t, Started> gStarted;

} // namespace

void add(pid_t pid)
{
    oslayer::ProcStat stat;
    if (!oslayer::ReadProcStat(pid, stat))
        return;
    std::lock_guard<std::mutex> guard(gLock);
    gStarted[pid] = Started {stat.startTicks};
}

void startedFor(pid_t pid, uid_t account)
{
    oslayer::ProcStat stat;
    if (!oslayer::ReadProcStat(pid, stat))
        return;
    std::lock_guard<std::mutex> guard(gLock);
    const auto found = gStarted.find(pid);
    if (found != gStarted.end() && found->second.startTicks == stat.startTicks)
        found->second.account = account;
}

bool contains(pid_t pid, uid_t account)
{
    oslayer::ProcStat stat;
    if (!oslayer::ReadProcStat(pid, stat))
        return false;
    std::lock_guard<std::mutex> guard(gLock);
    const auto found = gStarted.find(pid);
    return found != gStarted.end() && found->second.startTicks == stat.startTicks && found->second.account == account;
}

} // namespace StartedProcesses

} // namespace Escalation
} // namespace Velmar
