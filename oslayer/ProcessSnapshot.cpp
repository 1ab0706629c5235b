#include "oslayer/ProcessSnapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

std::vector<THREADENTRY32> ListCurrentProcessThreads()
{
    std::vector<THREADENTRY32> threads;
    DIR* folder = ::opendir("/proc/self/task");
    if (!folder)
        return threads;
    while (dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (id <= 0 || *end != '\0')
            continue;
        THREADENTRY32 thread;
        thread.th32ThreadID = static_cast<DWORD>(id);
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(id));
        if (errno == 0)
            thread.tpBasePri = std::clamp(8L - nice / 2, 1L, 15L);
        threads.push_back(thread);
    }
    ::closedir(folder);
    std::sort(threads.begin(), threads.end(),
              [](const THREADENTRY32& a, const THREADENTRY32& b) { return a.th32ThreadID < b.th32ThreadID; });
    return threads;
}

std::vector<OpenFileEntry> ListCurrentProcessOpenFiles()
{
    std::vector<OpenFileEntry> files;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return files;
    const int own = ::dirfd(folder);
    while (dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (entry->d_name[0] == '.' || *end != '\0' || fd == own)
            continue;
        struct stat status {};
        if (::fstat(static_cast<int>(fd), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
            continue;
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%ld", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        OpenFileEntry file;
        file.path.assign(target, static_cast<std::size_t>(n));
        file.size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
        file.directory = S_ISDIR(status.st_mode);
        if (std::none_of(files.begin(), files.end(), [&](const OpenFileEntry& f) { return f.path == file.path; }))
            files.push_back(std::move(file));
    }
    ::closedir(folder);
    return files;
}

} // namespace oslayer
