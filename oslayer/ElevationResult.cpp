#include "oslayer/ElevationResult.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/UserProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace oslayer {

namespace {

constexpr char kPrefix[] = "velmar-elevation-";

// An abstract socket address: no file that anyone could plant, squat or link.
socklen_t addressOf(const std::string& name, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::string full = kPrefix + name;
    const size_t length = std::min(full.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, full.data(), length); // sun_path[0] stays NUL
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool validName(const char* name)
{
    const size_t length = std::strlen(name);
    if (length != 32)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!std::strchr("0123456789abcdef", name[i]))
            return false;
    return true;
}

char gReportTo[33];

// The program has started: sent once, as it arms its report.
constexpr char kStartedLine[] = "started\n";
constexpr long kStarted = -2;

// The channel's name comes from whoever started the program, and a launcher that keeps the
// variable (sudo) lets any account choose it: a root process never waits on that listener. A local
// stream socket connects at once or, its listener's backlog full, not at all, so the report goes
// without a wait or is dropped: the report is best effort, and the caller reads a missing one as
// ElevationResultChannel::collect says.
void send(const char* line, size_t length)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    sockaddr_un address;
    const socklen_t size = addressOf(gReportTo, address);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
        if (::send(fd, line, length, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
            // The caller then counts the start as failed, which it is.
        }
    }
    ::close(fd);
}

void report(int status, void*)
{
    // Once per process: an explicit report before a quick exit, or the one on exit.
    if (gReportTo[0] == 0)
        return;
    char line[32];
    const int length = std::snprintf(line, sizeof line, "exit=%d\n", status & 0xFF);
    send(line, static_cast<size_t>(length));
    gReportTo[0] = 0;
}

// Reads one report from an accepted connection of a root process: its exit code, kStarted for
// the report of its start, -1 when there is none.
long reportOf(int connection)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer || peer.uid != 0)
        return -1;
    char line[32] = {};
    ssize_t got = 0;
    do {
        got = ::recv(connection, line, sizeof line - 1, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0 && std::strcmp(line, kStartedLine) == 0)
        return kStarted;
    unsigned code = 0;
    char end = 0;
    if (got <= 0 || std::sscanf(line, "exit=%u%c", &code, &end) != 2 || end != '\n' || code > 255)
        return -1;
    return static_cast<long>(code);
}

} // namespace

ElevationResultChannel::~ElevationResultChannel()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ElevationResultChannel::ElevationResultChannel(ElevationResultChannel&& other) noexcept
    : m_fd(other.m_fd), m_name(std::move(other.m_name))
{
    other.m_fd = -1;
}

ElevationResultChannel& ElevationResultChannel::operator=(ElevationResultChannel&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_name = std::move(other.m_name);
        other.m_fd = -1;
    }
    return *this;
}

bool ElevationResultChannel::open()
{
    unsigned char random[16];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        SetLastErrorFromErrno();
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    m_name.clear();
    for (unsigned char byte : random) {
        m_name += digits[byte >> 4];
        m_name += digits[byte & 15];
    }
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address;
    const socklen_t size = addressOf(m_name, address);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 || ::listen(m_fd, 8) != 0) {
        SetLastErrorFromErrno();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

DWORD ElevationResultChannel::collect(DWORD launcherExitCode)
{
    long code = -1;
    bool started = false;
    while (m_fd >= 0 && code < 0) {
        const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR)
                continue;
            break; // none left
        }
        const long report = reportOf(connection);
        started = started || report == kStarted;
        if (report >= 0)
            code = report;
        ::close(connection);
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (code >= 0)
        return static_cast<DWORD>(code);
    return started ? launcherExitCode : ERROR_CANCELLED;
}

bool ArmElevationResultReport()
{
    static const bool armed = [] {
        const char* name = std::getenv(kElevationResultVariable);
        if (!name)
            return false;
        const bool report = ::geteuid() == 0 && validName(name);
        if (report)
            std::memcpy(gReportTo, name, sizeof gReportTo);
        ::unsetenv(kElevationResultVariable); // the program's own children have nothing to report
        if (!report || ::on_exit(oslayer::report, nullptr) != 0)
            return false;
        send(kStartedLine, sizeof kStartedLine - 1);
        return true;
    }();
    return armed;
}

void ReportElevationResult(int exitCode)
{
    if (ArmElevationResultReport())
        report(exitCode, nullptr);
}

void ExitProcess(unsigned code)
{
    RecordOwnExit(static_cast<int>(code));
    ReportElevationResult(static_cast<int>(code));
    ::_exit(static_cast<int>(code & 0xFF));
}

} // namespace oslayer
