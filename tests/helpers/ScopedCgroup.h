#pragma once
// A group of the cgroup v2 tree of the test's own, for the job tests: the test process moves into
// a fresh group below its own for the case, so that the jobs it makes lie below that group, and
// moves back when the case ends; the group is then removed, and with it the job subtree, which
// must be empty by then (a case leaves no group behind). Needs root and a writable v2 tree.

#include <string>
#include <sys/types.h>

namespace VelmarTest {

class ScopedCgroup {
public:
    ScopedCgroup();
    ~ScopedCgroup();
    ScopedCgroup(const ScopedCgroup&) = delete;
    ScopedCgroup& operator=(const ScopedCgroup&) = delete;

    // Whether the process runs in the fresh group.
    bool entered() const { return m_entered; }
    // The fresh group's folder and the job subtree inside it.
    const std::string& folder() const { return m_folder; }
    std::string jobs() const;

private:
    std::string m_original;
    std::string m_folder;
    bool m_entered = false;
};

// The group of the process in the v2 tree, as /proc shows it ("/a/b"); empty when none.
std::string cgroupOf(pid_t pid);

// Waits (inotify, at most `seconds`) until `name` is no longer in `folder`; true when it is gone.
bool waitUntilRemoved(const std::string& folder, const std::string& name, int seconds = 60);

// Makes the cgroup v2 tree read-only for the calling process alone (a mount namespace of its
// own); for a forked child of a test. False when that cannot be done.
bool makeCgroupTreeReadOnly();

} // namespace VelmarTest
