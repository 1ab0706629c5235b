#include "oslayer/Impersonation.h"

#include "oslayer/Account.h"
#include "oslayer/ErrorMapping.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oslayer {

namespace {

// The child's answer, with the descriptor it opened when there is one.
void sendAnswer(int socket, DWORD answer, int fd)
{
    iovec part {&answer, sizeof answer};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* item = CMSG_FIRSTHDR(&message);
        item->cmsg_level = SOL_SOCKET;
        item->cmsg_type = SCM_RIGHTS;
        item->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(item), &fd, sizeof fd);
    }
    while (::sendmsg(socket, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// ERROR_GEN_FAILURE when the child ended without an answer.
DWORD receiveAnswer(int socket, UniqueFd& opened)
{
    DWORD answer = ERROR_GEN_FAILURE;
    iovec part {&answer, sizeof answer};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    for (cmsghdr* item = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS && item->cmsg_len == CMSG_LEN(sizeof(int))) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(item), sizeof fd);
            opened = UniqueFd(fd);
        }
    }
    return got == static_cast<ssize_t>(sizeof answer) ? answer : ERROR_GEN_FAILURE;
}

} // namespace

DWORD RunImpersonatingForDescriptor(uid_t uid, const std::function<DWORD(UniqueFd&)>& body, UniqueFd& opened)
{
    opened = UniqueFd();
    if (uid == ::geteuid())
        return body(opened);
    // The account is looked up before the fork: the child only changes ids and runs the body.
    AccountEntry account;
    if (!LookUpAccount(uid, account))
        return ERROR_NONE_MAPPED;

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return SetLastErrorFromErrno();
    const pid_t child = ::fork();
    if (child < 0) {
        const DWORD error = SetLastErrorFromErrno();
        ::close(ends[0]);
        ::close(ends[1]);
        return error;
    }
    if (child == 0) {
        ::close(ends[0]);
        DWORD answer = ERROR_ACCESS_DENIED;
        UniqueFd made;
        if (::setgroups(account.groups.size(), account.groups.data()) == 0 && ::setgid(account.gid) == 0 &&
            ::setuid(uid) == 0)
            answer = body(made);
        sendAnswer(ends[1], answer, made.get());
        ::_exit(0);
    }
    ::close(ends[1]);
    UniqueFd received;
    const DWORD answer = receiveAnswer(ends[0], received);
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    opened = std::move(received);
    return answer;
}

DWORD RunImpersonating(uid_t uid, const std::function<DWORD()>& body)
{
    UniqueFd none;
    return RunImpersonatingForDescriptor(uid, [&body](UniqueFd&) { return body(); }, none);
}

} // namespace oslayer
