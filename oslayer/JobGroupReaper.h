#pragma once
// Removes job groups once their last member has ended. A cgroup v2 group reports the change in its
// "cgroup.events" ("populated 0"); one thread of the process watches the groups handed to it
// (inotify) and removes each that is empty then, and only then: a group that has members again
// is busy for the kernel and stays.

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "oslayer/UniqueFd.h"

namespace oslayer {

class JobGroupReaper {
public:
    // The process's one reaper, started on first use and stopped when the process exits.
    static JobGroupReaper& instance();

    // Watches the group `name` inside the open subtree folder `subtreeFd` (not taken over) and
    // removes it once empty, also when it is empty already.
    void watch(int subtreeFd, const std::string& name);

    // Removes every empty group of the subtree now (groups left by an earlier run).
    static void sweep(int subtreeFd);

    JobGroupReaper(const JobGroupReaper&) = delete;
    JobGroupReaper& operator=(const JobGroupReaper&) = delete;

private:
    JobGroupReaper();
    ~JobGroupReaper();

    struct Watched {
        UniqueFd subtree;
        std::string name;
    };

    void run();
    // Removes the group of watch `wd` when it is empty; true when it is gone.
    bool removeIfEmpty(const Watched& watched);

    std::mutex m_lock;
    std::map<int, Watched> m_watched; // by inotify watch
    UniqueFd m_inotify;
    UniqueFd m_stop; // an eventfd
    std::thread m_thread;
};

} // namespace oslayer
