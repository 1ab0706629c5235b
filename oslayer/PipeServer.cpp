#include "oslayer/PipeServer.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/Pipes.h"
#include "oslayer/ProcStat.h"
#include "oslayer/SecurityInformation.h"
#include "oslayer/SetSecurityInfo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef SO_PASSRIGHTS
#define SO_PASSRIGHTS 83
#endif

namespace oslayer {

namespace {

// Binds `fd` at `path`; a path longer than a socket address is reached through its folder.
int bindAnyLength(int fd, const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    int folder = -1;
    std::string target = path;
    if (path.size() >= sizeof address.sun_path) {
        folder = ::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return -1;
        target = "/proc/self/fd/" + std::to_string(folder) + "/" + NameOf(path);
    }
    int rc = -1;
    if (target.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        errno = ENAMETOOLONG;
    }
    const int saved = errno;
    if (folder >= 0)
        ::close(folder);
    errno = saved;
    return rc;
}

// Removes what stands at `path` and says what it was.
bool clearPath(const std::string& path, PipeLeftover& leftover)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        SetLastErrorFromErrno();
        return false;
    }
    if (leftover == PipeLeftover::None)
        leftover = S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid() ? PipeLeftover::Stale : PipeLeftover::Foreign;
    else if (!(S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()))
        leftover = PipeLeftover::Foreign;
    if (!RemoveEntryNoFollow(path)) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

DWORD applyDacl(const std::u16string& name, const SECURITY_ATTRIBUTES* attributes)
{
    if (!attributes || !attributes->descriptor || !attributes->descriptor->hasDacl)
        return ERROR_SUCCESS;
    const SECURITY_DESCRIPTOR& descriptor = *attributes->descriptor;
    const DWORD information = DACL_SECURITY_INFORMATION |
                              (descriptor.daclProtected ? PROTECTED_DACL_SECURITY_INFORMATION : 0);
    return SetNamedSecurityInfoW(name, SE_KERNEL_OBJECT, information, nullptr, nullptr, &descriptor.dacl, nullptr);
}

// The socket at `path` is still the one this process bound (not replaced in between).
bool stillOurs(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool pidfdExited(int pidfd)
{
    pollfd p {pidfd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc != 0;
}

// Has the kernel refuse, at the sender, every descriptor sent to `fd` (Linux 6.16 and later;
// false on older kernels). A descriptor that arrives is released by whoever drops it last, and
// its sender chooses how long that takes: a socket that lingers on bytes its peer never reads, a
// file of a file system that its account serves. Its receiver would wait that long, however it
// drops it (a read whose room has none for it drops it on the reading thread).
bool refuseDescriptors(int fd)
{
    const int off = 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSRIGHTS, &off, sizeof off) == 0;
}

} // namespace

PipeServerHandle CreateNamedPipeW(const std::u16string& name, DWORD, DWORD, DWORD maxInstances, DWORD, DWORD, DWORD,
                                  const SECURITY_ATTRIBUTES* attributes)
{
    const std::string path = ServerPipeSocketPath(name);
    if (path.empty())
        return {};
    if (!CreateDirectories(FolderOf(path))) {
        SetLastErrorFromErrno();
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The mode of the socket's own inode becomes the mode of the file that bind creates (less the
    // umask), so the socket never exists wider than owner-only.
    // Every connection accepted from it learns the sender of each message it receives.
    const int on = 1;
    if (!fd.isValid() || ::fchmod(fd.get(), 0600) != 0
        || ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        SetLastErrorFromErrno();
        return {};
    }
    // Every connection accepted from it, from its connect on, refuses descriptors where the kernel can.
    refuseDescriptors(fd.get());
    PipeLeftover leftover = PipeLeftover::None;
    // Another process may put something back between the removal and the bind; it is removed again.
    int rc = -1;
    for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) {
        if (!clearPath(path, leftover))
            return {};
        rc = bindAnyLength(fd.get(), path);
        if (rc != 0 && errno != EADDRINUSE) {
            SetLastErrorFromErrno();
            return {};
        }
    }
    if (rc != 0) {
        SetLastError(ERROR_PIPE_BUSY);
        return {};
    }
    const int backlog = maxInstances == 0 || maxInstances >= PIPE_UNLIMITED_INSTANCES ? SOMAXCONN
                                                                                      : static_cast<int>(maxInstances);
    if (::listen(fd.get(), backlog) != 0) {
        SetLastErrorFromErrno();
        ::unlink(path.c_str());
        return {};
    }
    const DWORD error = applyDacl(name, attributes);
    if (error != ERROR_SUCCESS || !stillOurs(path)) {
        ::unlink(path.c_str());
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_ACCESS_DENIED);
        return {};
    }
    SetLastError(ERROR_SUCCESS);
    return PipeServerHandle(std::move(fd), leftover);
}

bool TakePipePeer(int fd, PipePeer& peer)
{
    peer = PipePeer();
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (credentials.pid <= 0) {
        SetLastError(ERROR_PIPE_NOT_CONNECTED);
        return false;
    }
    int pidfd = -1;
    length = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0)
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0));
    auto handle = std::make_shared<UniqueFd>(pidfd);
    if (!handle->isValid()) {
        SetLastError(ERROR_PIPE_NOT_CONNECTED);
        return false;
    }
    peer.processId = static_cast<DWORD>(credentials.pid);
    peer.uid = credentials.uid;
    peer.pidfd = std::move(handle);
    return true;
}

bool ReadPipePeerStart(PipePeer& peer)
{
    ProcStat stat;
    // The start is read while the pidfd shows the peer alive: its id cannot have been reused yet.
    if (!peer.isKnown() || !ReadProcStat(static_cast<pid_t>(peer.processId), stat) || pidfdExited(peer.pidfd->get())) {
        peer = PipePeer();
        SetLastError(ERROR_PIPE_NOT_CONNECTED);
        return false;
    }
    peer.startTicks = stat.startTicks;
    return true;
}

bool GetPipePeer(int fd, PipePeer& peer)
{
    return TakePipePeer(fd, peer) && ReadPipePeerStart(peer);
}

bool PipePeerAlive(const PipePeer& peer)
{
    return peer.isKnown() && !pidfdExited(peer.pidfd->get());
}

bool EnablePipeSenderCredentials(int fd)
{
    refuseDescriptors(fd);
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 || (SetLastErrorFromErrno(), false);
}

ssize_t ReceiveFromPipe(int fd, char* buffer, size_t size, PipeSender& sender)
{
    sender = PipeSender();
    iovec part {buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return got;
    // The kernel never hands out bytes of two senders in one read while credentials are passed.
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_CREDENTIALS
            && item->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials {};
            std::memcpy(&credentials, CMSG_DATA(item), sizeof credentials);
            sender.processId = credentials.pid > 0 ? static_cast<DWORD>(credentials.pid) : 0;
            sender.uid = credentials.uid;
        } else if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
            // Descriptors are no part of a request: closed unread.
            const size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(item) + i * sizeof(int), sizeof passed);
                if (passed >= 0)
                    ::close(passed);
            }
        }
    }
    return got;
}

bool GetNamedPipeClientProcessId(int fd, DWORD& processId)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        SetLastErrorFromErrno();
        return false;
    }
    processId = static_cast<DWORD>(credentials.pid);
    return true;
}

} // namespace oslayer
