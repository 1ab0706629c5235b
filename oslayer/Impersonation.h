#pragma once
// Acting as another account for one piece of work. Windows code impersonates a user on a thread
// (ImpersonateLoggedOnUser … RevertToSelf); here the work runs on a thread of its own that takes
// the account's groups and effective gid and uid, which on Linux are the thread's own. Whatever the
// work creates belongs to that account, and the work can reach only what that account may reach.
// It runs in this process: locks that other threads hold are let go as usual, where a forked
// child would wait for ever for the ones held at the fork.

#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace oslayer {

// Runs `body` as `uid` and returns its result. The body runs on the calling thread when `uid` is
// the effective uid already. Otherwise only root may do this; the body runs on another thread
// (the caller waits for it), so it must hand no work to other threads, which keep this process's
// ids. ERROR_NONE_MAPPED for a uid without an account, ERROR_ACCESS_DENIED when the ids cannot be
// taken, ERROR_GEN_FAILURE when the body throws.
DWORD RunImpersonating(uid_t uid, const std::function<DWORD()>& body);

// The same for work that opens something as the account: what the body leaves in its argument
// comes back in `opened` (the very open file), so that root acts only on
// what the account itself could open. `opened` is empty when the body left nothing there.
DWORD RunImpersonatingForDescriptor(uid_t uid, const std::function<DWORD(UniqueFd&)>& body, UniqueFd& opened);

// Opens `path` for reading as `uid` would (OpenRegularFileForReadingNoFollow: every folder from "/"
// without a link, a regular file only, never waiting at the open); the file comes back in `file`.
DWORD OpenRegularFileForReadingAs(uid_t uid, const std::string& path, UniqueFd& file);

} // namespace oslayer
