#include "oslayer/JobGroupReaper.h"

#include "oslayer/ConfinedPath.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace oslayer {

namespace {

// The process that started the thread: a forked copy has no such thread to stop.
pid_t gStartedBy = 0;

bool removeGroup(int subtreeFd, const std::string& name)
{
    // The kernel refuses to remove a group that has members or groups of its own.
    return ::unlinkat(subtreeFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

JobGroupReaper& JobGroupReaper::instance()
{
    static JobGroupReaper reaper;
    return reaper;
}

JobGroupReaper::JobGroupReaper()
    : m_inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    , m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    gStartedBy = ::getpid();
    if (m_inotify.isValid() && m_stop.isValid())
        m_thread = std::thread([this] { run(); });
}

JobGroupReaper::~JobGroupReaper()
{
    if (!m_thread.joinable())
        return;
    if (::getpid() != gStartedBy) {
        m_thread.detach();
        return;
    }
    const std::uint64_t one = 1;
    if (::write(m_stop.get(), &one, sizeof one) == sizeof one)
        m_thread.join();
    else
        m_thread.detach();
}

void JobGroupReaper::watch(int subtreeFd, const std::string& name)
{
    Watched watched {UniqueFd(::fcntl(subtreeFd, F_DUPFD_CLOEXEC, 0)), name};
    if (!watched.subtree.isValid())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int wd = m_inotify.isValid()
                           ? ::inotify_add_watch(m_inotify.get(),
                                                 PathBelowDescriptor(subtreeFd, name + "/cgroup.events").c_str(),
                                                 IN_MODIFY)
                           : -1;
        if (wd >= 0) {
            m_watched[wd] = Watched {UniqueFd(::fcntl(subtreeFd, F_DUPFD_CLOEXEC, 0)), name};
        }
    }
    // Its members may have ended before the watch began.
    removeIfEmpty(watched);
}

bool JobGroupReaper::removeIfEmpty(const Watched& watched)
{
    return removeGroup(watched.subtree.get(), watched.name);
}

void JobGroupReaper::sweep(int subtreeFd)
{
    const int listed = ::openat(subtreeFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* folder = ::fdopendir(listed);
    if (!folder) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (entry->d_type == DT_DIR && name != "." && name != "..")
            removeGroup(subtreeFd, name);
    }
    ::closedir(folder);
}

void JobGroupReaper::run()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd waits[2] = {{m_inotify.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents)
            return;
        const ssize_t got = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (got <= 0)
            continue;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            std::lock_guard<std::mutex> lock(m_lock);
            const auto found = m_watched.find(event->wd);
            if (found == m_watched.end())
                continue;
            if ((event->mask & IN_IGNORED) || removeIfEmpty(found->second)) {
                ::inotify_rm_watch(m_inotify.get(), event->wd);
                m_watched.erase(found);
            }
        }
    }
}

} // namespace oslayer
