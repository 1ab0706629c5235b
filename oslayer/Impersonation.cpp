#include "oslayer/Impersonation.h"

#include "oslayer/Account.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/RetryingCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace oslayer {

DWORD RunImpersonating(uid_t uid, const std::function<DWORD()>& body)
{
    if (uid == ::geteuid())
        return body();
    // The account is looked up before the fork: the child only changes ids and runs the body.
    AccountEntry account;
    if (!LookUpAccount(uid, account))
        return ERROR_NONE_MAPPED;

    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0)
        return SetLastErrorFromErrno();
    const pid_t child = ::fork();
    if (child < 0) {
        const DWORD error = SetLastErrorFromErrno();
        ::close(result[0]);
        ::close(result[1]);
        return error;
    }
    if (child == 0) {
        ::close(result[0]);
        DWORD answer = ERROR_ACCESS_DENIED;
        if (::setgroups(account.groups.size(), account.groups.data()) == 0 && ::setgid(account.gid) == 0 &&
            ::setuid(uid) == 0)
            answer = body();
        (void)!::write(result[1], &answer, sizeof answer);
        ::_exit(0);
    }
    ::close(result[1]);
    DWORD answer = ERROR_GEN_FAILURE;
    if (!ReadAll(result[0], &answer, sizeof answer))
        answer = ERROR_GEN_FAILURE;
    ::close(result[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return answer;
}

} // namespace oslayer
