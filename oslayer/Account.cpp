#include "oslayer/Account.h"

#include <grp.h>

#include "oslayer/ErrorMapping.h"
#include "oslayer/Utf.h"

#include <cerrno>
#include <pthread.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace oslayer {

std::string CurrentUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw {};
    passwd* result = nullptr;
    const int rc = getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result);
    if (rc != 0 || !result || !result->pw_name) {
        SetLastError(rc != 0 ? ErrnoToWinError(rc) : ERROR_NONE_MAPPED);
        return {};
    }
    return result->pw_name;
}

bool LookUpAccount(uid_t uid, AccountEntry& account)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw {};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return false;
    account.uid = found->pw_uid;
    account.gid = found->pw_gid;
    account.name = found->pw_name;
    account.home = found->pw_dir ? found->pw_dir : "/";
    account.shell = found->pw_shell ? found->pw_shell : "/bin/sh";
    account.groups.assign(64, 0);
    int count = static_cast<int>(account.groups.size());
    if (getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count) < 0) {
        account.groups.assign(static_cast<size_t>(count), 0);
        if (getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count) < 0)
            count = 0;
    }
    account.groups.resize(static_cast<size_t>(count));
    return true;
}

uid_t AccountIdOfName(const std::string& name)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw {};
    passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return static_cast<uid_t>(-1);
    return found->pw_uid;
}

bool GetUserNameW(std::u16string& name)
{
    const std::string user = CurrentUserName();
    if (user.empty())
        return false;
    name = Utf8ToUtf16(user);
    return true;
}

namespace {

// A thread's id never changes, and asking the kernel costs a system call (every log row asks).
thread_local std::uint32_t tThreadId = 0;

// A child of fork starts with a copy of the forking thread's variables, but its one thread has
// an id of its own.
void forgetThreadIdInChild() { tThreadId = 0; }

} // namespace

std::uint32_t GetCurrentThreadId()
{
    static const bool forgetAtFork = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild) == 0;
    if (tThreadId == 0 || !forgetAtFork)
        tThreadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    return tThreadId;
}

std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

} // namespace oslayer
