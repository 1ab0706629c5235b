#pragma once
// The server side of named pipes (CreateNamedPipeW, GetNamedPipeClientProcessId) and who sits at
// the other end of a pipe connection, for both ends.
//
// "\\.\pipe\NAME" is the Unix socket <root>/objects/NAME (oslayer/Pipes.h). The creator owns the
// socket; the descriptor's DACL reaches it as SetNamedSecurityInfoW maps it (oslayer/SetSecurityInfo.h):
// a DACL that lets every account write opens it to all (666), any other leaves it the owner's
// (600), since a socket has no read-only access. The text is kept beside the socket.

#include "oslayer/SecurityDescriptor.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace oslayer {

constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD PIPE_TYPE_BYTE = 0;
constexpr DWORD PIPE_READMODE_BYTE = 0;
constexpr DWORD PIPE_WAIT = 0;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

struct SECURITY_ATTRIBUTES {
    const SECURITY_DESCRIPTOR* descriptor = nullptr;
    bool inheritHandle = false;
};

// What stood at the pipe's path before the server took it.
enum class PipeLeftover {
    None,
    Stale,   // a socket of this account that no server holds any more
    Foreign, // anything else: another account's file, or one that is no socket
};

// The listening socket of a pipe; closed with the object.
class PipeServerHandle {
public:
    PipeServerHandle() = default;
    PipeServerHandle(UniqueFd fd, PipeLeftover leftover) : m_fd(std::move(fd)), m_leftover(leftover) {}

    bool isValid() const { return m_fd.isValid(); }
    int fd() const { return m_fd.get(); }
    PipeLeftover leftover() const { return m_leftover; }
    void close() { m_fd.reset(); }

private:
    UniqueFd m_fd;
    PipeLeftover m_leftover = PipeLeftover::None;
};

// Creates the pipe's socket and listens on it: root's in <root>/pipes/, any other account's in
// <root>/objects/ (Pipes.h). Whatever stands at the path is removed first, whatever its type (a
// folder with all it holds; a link itself, never what it names; an account that may not remove
// it gets ERROR_ACCESS_DENIED); the socket is created owner-only and
// only then given the descriptor's DACL, so it is never open wider than asked. `openMode`,
// `pipeMode`, the buffer sizes and `defaultTimeout` are accepted; `maxInstances` bounds the queue
// of connections not yet accepted. An invalid handle with the last error on failure
// (ERROR_INVALID_NAME for a name that is no pipe name).
PipeServerHandle CreateNamedPipeW(const std::u16string& name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                                  DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeout,
                                  const SECURITY_ATTRIBUTES* attributes);

// The process at the other end of a connected pipe socket, read when the connection is accepted:
// its id and effective uid (SO_PEERCRED), its start (clock ticks after boot, which tell a reused
// id apart) and a pidfd on it (SO_PEERPIDFD, else opened by id at once). Copies share the pidfd.
struct PipePeer {
    DWORD processId = 0;
    uid_t uid = static_cast<uid_t>(-1);
    unsigned long long startTicks = 0;
    std::shared_ptr<const UniqueFd> pidfd;

    // Whether the peer was identified at all.
    bool isKnown() const { return processId != 0 && pidfd && pidfd->isValid(); }
};

// Reads the peer of the connected socket `fd`. False, with `peer` unknown, when the peer cannot
// be identified (it has ended, or the socket is none).
bool GetPipePeer(int fd, PipePeer& peer);

// GetPipePeer in its two steps, for a server that must not wait on a peer's /proc entries where
// it accepts (the peer's process can hold them): TakePipePeer asks only the socket (id, uid, the
// pidfd; the start stays 0), ReadPipePeerStart reads the start later, through /proc, while the
// pidfd shows that very process alive. Each false, with `peer` unknown, as GetPipePeer.
bool TakePipePeer(int fd, PipePeer& peer);
bool ReadPipePeerStart(PipePeer& peer);

// Whether the identified peer still runs (its pidfd does not report its end).
bool PipePeerAlive(const PipePeer& peer);

// Who sent the bytes of one read: the kernel's credentials of the sending process at the time it
// sent them (SCM_CREDENTIALS), not of whoever connected.
struct PipeSender {
    DWORD processId = 0; // 0 when the kernel named none
    uid_t uid = static_cast<uid_t>(-1);
};

// Makes the kernel pass the sender's credentials with what `fd` receives, and refuse any
// descriptor sent to it as ReceiveFromPipe tells (connections accepted from a pipe of
// CreateNamedPipeW have both already).
bool EnablePipeSenderCredentials(int fd);

// One non-blocking read from the connected socket `fd` and the process that sent those bytes
// (one read never mixes two senders). As recv: the count, 0 at the end, -1 with errno (EAGAIN
// when nothing waits). Descriptors are no part of what a pipe carries: the kernel refuses them
// at the sender where it can (Linux 6.16 and later), since whoever drops a descriptor last waits
// as long as its sender chose; on older kernels those sent along are closed as they arrive.
ssize_t ReceiveFromPipe(int fd, char* buffer, size_t size, PipeSender& sender);

// GetNamedPipeClientProcessId: the process id of the client end of `fd`.
bool GetNamedPipeClientProcessId(int fd, DWORD& processId);

} // namespace oslayer
