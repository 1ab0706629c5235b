#include "oslayer/ProcessIds.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>

namespace oslayer {

std::vector<pid_t> ListProcessIds()
{
    std::vector<pid_t> pids;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0')
            pids.push_back(static_cast<pid_t>(pid));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

} // namespace oslayer
