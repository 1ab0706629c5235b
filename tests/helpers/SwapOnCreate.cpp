#include "helpers/SwapOnCreate.h"

#include "helpers/ChildProcess.h"

#include <csignal>
#include <sys/inotify.h>
#include <unistd.h>

namespace VelmarTest {

SwapOnCreate::SwapOnCreate(const std::string& folder, const std::string& name, const std::function<void()>& swap,
                           uid_t uid, gid_t gid)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    mChild = startInChild(
        [&] {
            ::close(ready[0]);
            const int events = ::inotify_init1(IN_CLOEXEC);
            if (events < 0 || ::inotify_add_watch(events, folder.c_str(), IN_CREATE) < 0)
                return 2;
            if (::write(ready[1], "w", 1) != 1)
                return 3;
            alignas(inotify_event) char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(events, buffer, sizeof buffer);
                if (got <= 0)
                    return 4;
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (name.empty() || (event->len && name == event->name)) {
                        swap();
                        return 0;
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        },
        uid, gid);
    ::close(ready[1]);
    char byte = 0;
    // The child's end closes when it ends without watching: no byte then.
    mWatching = mChild > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
}

SwapOnCreate::~SwapOnCreate()
{
    finish();
}

bool SwapOnCreate::finish()
{
    if (mChild > 0) {
        ::kill(mChild, SIGKILL);
        mStatus = waitForChild(mChild);
        mChild = -1;
    }
    return mStatus == 0;
}

bool SwapOnCreate::waitForSwap()
{
    if (mChild > 0) {
        mStatus = waitForChild(mChild);
        mChild = -1;
    }
    return mStatus == 0;
}

} // namespace VelmarTest
