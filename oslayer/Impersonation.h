#pragma once
// Acting as another account for one piece of work. Windows code impersonates a user on a thread
// (ImpersonateLoggedOnUser … RevertToSelf); here the effective ids belong to the whole process,
// so the work runs in a forked child that takes the account's groups, gid and uid, and its result
// comes back through a pipe. Whatever the work creates belongs to that account, and the work can
// reach only what that account may reach.

#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <functional>
#include <sys/types.h>

namespace oslayer {

// Runs `body` as `uid` and returns its result. The body runs in this process when `uid` is the
// effective uid already. Otherwise only root may do this; the child calls nothing but the body
// and ends with _exit, so the body must not use the logger or other threads' state.
// ERROR_NONE_MAPPED for a uid without an account, ERROR_ACCESS_DENIED when the ids cannot be
// taken, ERROR_GEN_FAILURE when the child ends without a result.
DWORD RunImpersonating(uid_t uid, const std::function<DWORD()>& body);

// The same for work that opens something as the account: what the body leaves in its argument
// comes back in `opened` (the very open file, passed over a socket), so that root acts only on
// what the account itself could open. `opened` is empty when the body left nothing there.
DWORD RunImpersonatingForDescriptor(uid_t uid, const std::function<DWORD(UniqueFd&)>& body, UniqueFd& opened);

} // namespace oslayer
