#pragma once
// The current account and thread, as GetUserNameW and GetCurrentThreadId report them.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oslayer {

// The account name of the calling thread's effective user; false (last error set) when the
// user has no name.
bool GetUserNameW(std::u16string& name);
// UTF-8 form of GetUserNameW; empty when it fails.
std::string CurrentUserName();

// An account as the system's account database holds it, with the groups it belongs to.
struct AccountEntry {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::string shell;
    std::vector<gid_t> groups;
};
// False when no account has the id.
bool LookUpAccount(uid_t uid, AccountEntry& account);
// The id of the account of that name, or -1.
uid_t AccountIdOfName(const std::string& name);

// The kernel's id of the calling thread (the thread id Windows would report).
std::uint32_t GetCurrentThreadId();
std::uint32_t GetCurrentProcessId();

} // namespace oslayer
