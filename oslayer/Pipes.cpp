#include "oslayer/Pipes.h"

#include "oslayer/CaseFold.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/Utf.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace oslayer {

namespace {

const std::u16string kPipePrefix = u"\\\\.\\pipe\\";

int connectTo(int fd, const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Socket paths are limited to 107 bytes; a longer one is reached through the folder's descriptor.
int connectAnyLength(int fd, const std::string& path)
{
    if (path.size() < sizeof(sockaddr_un::sun_path))
        return connectTo(fd, path);
    const int folder = ::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const int rc = connectTo(fd, "/proc/self/fd/" + std::to_string(folder) + "/" + NameOf(path));
    const int saved = errno;
    ::close(folder);
    errno = saved;
    return rc;
}

// NAME of "\\.\pipe\NAME"; empty when the text is no pipe name.
std::string pipeNameOf(const std::u16string& pipeName)
{
    if (pipeName.size() <= kPipePrefix.size() || !EqualsIgnoreCase(pipeName.substr(0, kPipePrefix.size()), kPipePrefix))
        return {};
    const std::string name = Utf16ToUtf8(pipeName.substr(kPipePrefix.size()));
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return {};
    return name;
}

} // namespace

std::string PipeSocketPath(const std::u16string& pipeName)
{
    const std::string name = pipeNameOf(pipeName);
    if (name.empty())
        return {};
    const std::string rootPipe = MachineRootPath("pipes") + "/" + name;
    struct stat st {};
    if (::lstat(rootPipe.c_str(), &st) == 0)
        return rootPipe;
    return MachineRootPath("objects") + "/" + name;
}

std::string ServerPipeSocketPath(const std::u16string& pipeName)
{
    const std::string name = pipeNameOf(pipeName);
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    if (::geteuid() != 0)
        return MachineRootPath("objects") + "/" + name;
    const std::string folder = SharedMachineFolder("pipes");
    struct stat st {};
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return folder + "/" + name;
}

DWORD CheckPipeServerAccount(int fd, uid_t expectedUid)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
        peer.pid <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR_INVALID_HANDLE;
    }
    const DWORD result = peer.uid == expectedUid ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    SetLastError(result);
    return result;
}

PipeClient OpenPipeClientW(const std::u16string& pipeName, DWORD, DWORD timeoutMs)
{
    const std::string path = PipeSocketPath(pipeName);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    PipeClient client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client.isValid()) {
        SetLastErrorFromErrno();
        return {};
    }
    // A connection to a listening socket whose queue is full waits for room as long as the
    // socket's send timeout allows.
    if (timeoutMs != 0) {
        const timeval limit {static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
        ::setsockopt(client.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    const int connected = connectAnyLength(client.fd(), path);
    if (timeoutMs != 0) {
        const timeval none {};
        ::setsockopt(client.fd(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    }
    if (connected != 0) {
        // A socket file whose server has gone reads as a pipe that does not exist.
        const int err = errno;
        SetLastError(err == ECONNREFUSED ? ERROR_FILE_NOT_FOUND
                                         : err == EAGAIN ? ERROR_PIPE_BUSY : ErrnoToWinError(err));
        return {};
    }
    return client;
}

} // namespace oslayer
