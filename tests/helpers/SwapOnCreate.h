#pragma once
// Another account's move between root's check and root's use: a child process running as that
// account waits, through inotify, for an entry to appear in a folder and then acts at once.

#include <functional>
#include <string>
#include <sys/types.h>

namespace VelmarTest {

class SwapOnCreate {
public:
    // Watches `folder` as `uid`/`gid` for the creation of `name` (empty: of anything) and then
    // runs `swap` in that process. Returns once the watch is in place (see watching()).
    SwapOnCreate(const std::string& folder, const std::string& name, const std::function<void()>& swap, uid_t uid,
                 gid_t gid);
    ~SwapOnCreate(); // finish()
    SwapOnCreate(const SwapOnCreate&) = delete;
    SwapOnCreate& operator=(const SwapOnCreate&) = delete;

    bool watching() const { return mWatching; }
    // Whether the swap was made; a watcher that still waits is ended.
    bool finish();
    // Waits for the swap (for a creation that has happened or will); whether it was made.
    bool waitForSwap();

private:
    pid_t mChild = -1;
    bool mWatching = false;
    int mStatus = -1;
};

} // namespace VelmarTest
