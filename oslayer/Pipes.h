#pragma once
// The client side of named pipes: "\\.\pipe\NAME" is the Unix socket <root>/objects/NAME that the
// pipe's server listens on. This is the pipe branch of opening a file by name (CreateFileW).

#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <string>
#include <sys/types.h>

namespace oslayer {

// Where a client finds the socket of "\\.\pipe\NAME" (the prefix compared without case): root's
// pipes live in <root>/pipes/, which only root can make entries in, so that no other account can
// take or block their names; every other account's in the shared <root>/objects/. The first
// that holds an entry of that name, else the shared one. Empty when the text is not a pipe name
// or NAME is empty, ".", "..", or holds a "/" or a NUL.
std::string PipeSocketPath(const std::u16string& pipeName);

// Where a server of the calling process's account binds the pipe's socket: <root>/pipes/NAME for
// root (empty, with the last error, when that folder is not root's alone), <root>/objects/NAME
// for every other account.
std::string ServerPipeSocketPath(const std::u16string& pipeName);

// A connected client end; the socket is closed with the object.
class PipeClient {
public:
    PipeClient() = default;
    explicit PipeClient(int fd) : m_fd(fd) {}

    bool isValid() const { return m_fd.isValid(); }
    int fd() const { return m_fd.get(); }
    // Hands the socket over (e.g. to a QLocalSocket); the object no longer closes it.
    int release() { return m_fd.release(); }
    void close() { m_fd.reset(); }

private:
    UniqueFd m_fd;
};

// Connects to the pipe's socket. `desiredAccess` (GENERIC_READ/GENERIC_WRITE) is accepted; a
// socket is always both. An invalid object with the last error on failure: ERROR_ACCESS_DENIED
// (5) when the socket's owner and mode refuse the caller, ERROR_FILE_NOT_FOUND (2) when no server
// listens (no socket, or a socket left behind by a server that ended), ERROR_PIPE_BUSY (231)
// when the server's queue is full, ERROR_INVALID_NAME (123) for a name that is no pipe name,
// ERROR_FILENAME_EXCED_RANGE (206) for a NAME over about 90 bytes, which no socket address holds
// (the folder part of a long path is reached through a descriptor and does not count).
// With `timeoutMs`, a connection that the server's full queue holds back is given up after that
// long (ERROR_PIPE_BUSY) instead of waiting without limit.
PipeClient OpenPipeClientW(const std::u16string& pipeName, DWORD desiredAccess, DWORD timeoutMs = 0);

// Whether the server end of the connected pipe `fd` runs as `expectedUid` (SO_PEERCRED, as the
// server was when it bound and listened). A client of a privileged service's pipe calls it with 0
// before it sends anything: the pipe folder is shared, so a name that another account bound
// first must learn nothing. ERROR_SUCCESS; ERROR_ACCESS_DENIED for a server of another account;
// ERROR_INVALID_HANDLE when `fd` is no connected socket.
DWORD CheckPipeServerAccount(int fd, uid_t expectedUid = 0);

} // namespace oslayer
