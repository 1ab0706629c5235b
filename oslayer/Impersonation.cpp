#include "oslayer/Impersonation.h"

#include "oslayer/Account.h"
#include "oslayer/ConfinedPath.h"

#include <sys/prctl.h>
#include <system_error>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace oslayer {

DWORD RunImpersonating(uid_t uid, const std::function<DWORD()>& body)
{
    if (uid == ::geteuid())
        return body();
    // The account is looked up before the thread starts: the thread only changes ids and runs the
    // body.
    AccountEntry account;
    if (!LookUpAccount(uid, account))
        return ERROR_NONE_MAPPED;
    // A change of the effective user makes the whole process non-dumpable; the process's own
    // choice is put back afterwards.
    const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    DWORD answer = ERROR_ACCESS_DENIED;
    std::thread impersonating;
    try {
        impersonating = std::thread([&] {
            // The system calls themselves, which change this thread's ids only (the C library's
            // wrappers change every thread's). Only the effective ids change: the real and saved
            // ones stay root's, so that the account cannot signal or trace the thread meanwhile;
            // the thread ends with the body.
            if (::syscall(SYS_setgroups, account.groups.size(), account.groups.data()) != 0
                || ::syscall(SYS_setresgid, -1, account.gid, -1) != 0 || ::syscall(SYS_setresuid, -1, uid, -1) != 0)
                return;
            try {
                answer = body();
            } catch (...) {
                answer = ERROR_GEN_FAILURE;
            }
        });
    } catch (const std::system_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    impersonating.join();
    if (dumpable >= 0)
        ::prctl(PR_SET_DUMPABLE, dumpable, 0, 0, 0);
    return answer;
}

DWORD RunImpersonatingForDescriptor(uid_t uid, const std::function<DWORD(UniqueFd&)>& body, UniqueFd& opened)
{
    // The thread shares this process's descriptors: what the body opened as the account is the
    // very file root then holds.
    UniqueFd made;
    const DWORD answer = RunImpersonating(uid, [&body, &made] { return body(made); });
    opened = std::move(made);
    return answer;
}

DWORD OpenRegularFileForReadingAs(uid_t uid, const std::string& path, UniqueFd& file)
{
    return RunImpersonatingForDescriptor(
        uid, [&path](UniqueFd& opened) { return OpenRegularFileForReadingNoFollow(path, opened); }, file);
}

} // namespace oslayer
