#pragma once
// Running one side of a test in a child process, e.g. as an ordinary user while the suite runs as
// root (CI does), so that privilege separation is tested for real.

#include <functional>
#include <string>
#include <sys/types.h>

namespace VelmarTest {

// uid/gid of the ordinary account `nobody`.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// Exit codes a child reports when it could not run `work` as asked.
constexpr int kChildCannotDropPrivileges = 250;
constexpr int kChildDiedAbnormally = 251;

// Forks, drops the child to `uid`/`gid` (supplementary groups cleared) and exits it with what `work`
// returns. Returns the child's exit code, kChildCannotDropPrivileges when the drop failed (the suite
// does not run as root), or kChildDiedAbnormally when it died by a signal.
int runInChildAs(uid_t uid, gid_t gid, const std::function<int()>& work);

inline int runAsNobody(const std::function<int()>& work)
{
    return runInChildAs(kNobodyUid, kNobodyGid, work);
}

// A fresh folder in /tmp that every user can enter and write (mode 01777), for files an
// unprivileged child must reach; the build tree may not be reachable for it.
std::string makeSharedTempDir();

} // namespace VelmarTest
