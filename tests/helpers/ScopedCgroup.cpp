#include "helpers/ScopedCgroup.h"

#include "oslayer/JobObject.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VelmarTest {

namespace {

bool joinGroup(const std::string& folder)
{
    const int fd = ::open((folder + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string pid = std::to_string(::getpid()) + "\n";
    const bool ok = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    ::close(fd);
    return ok;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

ScopedCgroup::ScopedCgroup()
    : m_original(oslayer::OwnCgroupFolder())
{
    EXPECT_FALSE(m_original.empty()) << "no cgroup v2 tree holds the test";
    if (m_original.empty())
        return;
    m_folder = m_original + "/velmar-test." + std::to_string(::getpid());
    EXPECT_EQ(::mkdir(m_folder.c_str(), 0755), 0) << m_folder << ": " << std::strerror(errno);
    m_entered = joinGroup(m_folder);
    EXPECT_TRUE(m_entered) << "cannot join " << m_folder;
    EXPECT_EQ(oslayer::OwnCgroupFolder(), m_folder);
}

ScopedCgroup::~ScopedCgroup()
{
    if (m_folder.empty())
        return;
    if (m_entered)
        EXPECT_TRUE(joinGroup(m_original));
    if (exists(jobs()))
        EXPECT_EQ(::rmdir(jobs().c_str()), 0) << "a job group was left behind in " << jobs();
    EXPECT_EQ(::rmdir(m_folder.c_str()), 0) << m_folder << ": " << std::strerror(errno);
}

std::string ScopedCgroup::jobs() const
{
    return m_folder + "/" + oslayer::kJobSubtree;
}

std::string cgroupOf(pid_t pid)
{
    std::ifstream groups("/proc/" + std::to_string(pid) + "/cgroup");
    for (std::string line; std::getline(groups, line);)
        if (line.compare(0, 3, "0::") == 0)
            return line.substr(3);
    return {};
}

bool waitUntilRemoved(const std::string& folder, const std::string& name, int seconds)
{
    const int watcher = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watcher < 0)
        return false;
    const bool watched = ::inotify_add_watch(watcher, folder.c_str(), IN_DELETE | IN_DELETE_SELF) >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The entry may be gone before the watch began; after that, every removal wakes the wait.
    while (watched && exists(folder + "/" + name)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd wait {watcher, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX))) > 0) {
            char buffer[4096];
            while (::read(watcher, buffer, sizeof buffer) > 0) {
            }
        }
    }
    ::close(watcher);
    return !exists(folder + "/" + name);
}

bool makeCgroupTreeReadOnly()
{
    std::string tree = oslayer::OwnCgroupFolder();
    if (tree.empty() || ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // The mount that holds the group: its folder up to the tree's mount point.
    struct stat group {}, above {};
    while (tree.size() > 1 && ::stat(tree.c_str(), &group) == 0
           && ::stat(tree.substr(0, tree.rfind('/') ? tree.rfind('/') : 1).c_str(), &above) == 0
           && above.st_dev == group.st_dev)
        tree = tree.substr(0, tree.rfind('/') ? tree.rfind('/') : 1);
    return ::mount(tree.c_str(), tree.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0
           || ::mount(nullptr, tree.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_BIND, nullptr) == 0;
}

} // namespace VelmarTest
