#include "oslayer/OpenDescriptorScan.h"

#include "oslayer/ProcessIds.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace oslayer {

void ForEachOpenDescriptor(const std::function<void(pid_t pid, int fd, int fdFolder)>& visit)
{
    for (pid_t pid : ListProcessIds()) {
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            continue;
        // fdopendir owns dirFd from here; closedir closes it.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirFd), &::closedir);
        if (!dir) {
            ::close(dirFd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && end && *end == '\0')
                visit(pid, static_cast<int>(fd), dirFd);
        }
    }
}

std::vector<pid_t> ProcessesHoldingPath(const std::string& path)
{
    std::vector<pid_t> holders;
    std::string target(path.size() + 2, '\0');
    ForEachOpenDescriptor([&](pid_t pid, int fd, int fdFolder) {
        if (!holders.empty() && holders.back() == pid)
            return;
        // One byte more than the path: a longer target is no match without being cut to one.
        const ssize_t n = ::readlinkat(fdFolder, std::to_string(fd).c_str(), target.data(), path.size() + 1);
        if (n == static_cast<ssize_t>(path.size()) && target.compare(0, path.size(), path) == 0)
            holders.push_back(pid);
    });
    return holders;
}

} // namespace oslayer
