#include "oslayer/AtomicFile.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/NativePath.h"
#include "oslayer/RetryingCalls.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <sys/random.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

// Long enough for any honest writer of a machine-root file, short enough that a lock held
// forever by someone else ends in an error the caller can report.
constexpr DWORD kLockWaitMilliseconds = 10000;

// A name nobody can guess and squat before the writer makes it.
std::string temporaryNameFor(const std::string& path)
{
    unsigned char random[12];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<unsigned> counter {0};
        const unsigned fallback = counter++ ^ static_cast<unsigned>(::getpid());
        std::memcpy(random, &fallback, sizeof fallback);
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = path + ".tmp.";
    for (unsigned char byte : random) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

// Takes the lock without waiting, trying again with growing pauses until the deadline.
int lockWithin(int fd, short type, DWORD milliseconds)
{
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, however long it grows
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
            return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return -1;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
}

} // namespace

FileLock::FileLock(const std::string& path, bool exclusive) : FileLock(path, exclusive, kLockWaitMilliseconds) {}

FileLock::FileLock(const std::string& path, bool exclusive, DWORD waitMilliseconds)
{
    const std::string lockPath = path + ".lock";
    // A link planted at the lock's name must not make a writer of the machine root create or lock
    // a file elsewhere, and nobody else may open the lock, so nobody else can hold it.
    m_fd = OpenRetrying(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_error = ErrnoToWinError(errno);
        return;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
        // Made by another account in a shared folder: that account could hold it for ever.
        m_error = ERROR_ACCESS_DENIED;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::fchmod(m_fd, 0600);
    if (lockWithin(m_fd, exclusive ? F_WRLCK : F_RDLCK, waitMilliseconds) < 0) {
        m_error = errno == ETIMEDOUT ? ERROR_TIMEOUT : ErrnoToWinError(errno);
        ::close(m_fd);
        m_fd = -1;
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the description releases its lock
}

DWORD ReadWholeFile(const std::string& path, std::string& content, unsigned long long maxSize, FileHoles holes)
{
    content.clear();
    // O_NONBLOCK: a FIFO or a device that another account put at the name (in a shared folder)
    // must not make the open wait; anything but a regular file is refused before any read.
    const UniqueFd fd(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (!fd.isValid())
        return ErrnoToWinError(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    const unsigned long long size = static_cast<unsigned long long>(st.st_size);
    // Refused before any room is taken: a file with holes claims any size for a few KiB of disk.
    if (size > maxSize)
        return ERROR_FILE_TOO_LARGE;
    if (holes == FileHoles::Refused && size > 0) {
        // SEEK_HOLE finds the first hole (the end, for a file with none) and moves there.
        if (::lseek(fd.get(), 0, SEEK_HOLE) < st.st_size)
            return ERROR_BAD_EXE_FORMAT;
        if (::lseek(fd.get(), 0, SEEK_SET) != 0)
            return ErrnoToWinError(errno);
    }
    // A regular file's size is known: room for it at once, not a reallocation (and a copy of all
    // read so far) at each doubling.
    if (size > 0)
        content.reserve(static_cast<size_t>(size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            content.clear();
            return ErrnoToWinError(errno);
        }
        if (n == 0)
            break;
        if (static_cast<unsigned long long>(n) > maxSize - content.size()) {
            content.clear();
            content.shrink_to_fit();
            return ERROR_FILE_TOO_LARGE;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    return ERROR_SUCCESS;
}

DWORD CreateTemporaryFileAt(int folderFd, const std::string& name, UniqueFd& file, std::string& temporary)
{
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = temporaryNameFor(name);
        do
            fd = ::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return ErrnoToWinError(errno);
    file = UniqueFd(fd);
    return ERROR_SUCCESS;
}

namespace {

// Writes `content` to a new temporary file beside `name` in the folder open as `folderFd`
// (AT_FDCWD: `name` is a path), gives it `mode`, flushes it and renames it over `name` within the
// same folder.
DWORD replaceAt(int folderFd, const std::string& name, const std::string& content, mode_t mode)
{
    std::string temp;
    UniqueFd made;
    if (const DWORD created = CreateTemporaryFileAt(folderFd, name, made, temp); created != ERROR_SUCCESS)
        return created;
    const int fd = made.release();
    bool ok = WriteAll(fd, content.data(), content.size());
    ok = ok && ::fchmod(fd, mode) == 0;
    ok = ok && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0) {
        const DWORD error = ErrnoToWinError(ok ? errno : savedErrno);
        ::unlinkat(folderFd, temp.c_str(), 0);
        return error;
    }
    return ERROR_SUCCESS;
}

} // namespace

DWORD WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode)
{
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (const DWORD error = replaceAt(AT_FDCWD, path, content, exists ? (existing.st_mode & 07777) : mode);
        error != ERROR_SUCCESS)
        return error;
    SyncFolderOf(path);
    return ERROR_SUCCESS;
}

DWORD WriteFileAtomicallyAt(int folderFd, const std::string& name, const std::string& content, unsigned mode)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return ERROR_BAD_PATHNAME;
    // Looked at, never opened: a FIFO or a link at the name is replaced as it stands.
    struct stat existing {};
    const bool ownFile = ::fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid();
    if (const DWORD error = replaceAt(folderFd, name, content, ownFile ? (existing.st_mode & 07777) : mode);
        error != ERROR_SUCCESS)
        return error;
    ::fsync(folderFd);
    return ERROR_SUCCESS;
}

void SyncFolderOf(const std::string& path)
{
    const int dirFd = OpenRetrying(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

DWORD ReplaceFileAtomically(const std::string& path, const std::string& content, unsigned mode)
{
    FileLock lock(path);
    if (!lock.locked())
        return lock.error();
    return WriteFileAtomically(path, content, mode);
}

DWORD UpdateFileAtomically(const std::string& path,
                           const std::function<bool(std::string& content, bool exists)>& edit,
                           unsigned mode, unsigned long long maxSize)
{
    FileLock lock(path);
    if (!lock.locked())
        return lock.error();
    std::string content;
    const DWORD readError = ReadWholeFile(path, content, maxSize);
    if (readError != ERROR_SUCCESS && readError != ERROR_FILE_NOT_FOUND)
        return readError;
    if (!edit(content, readError == ERROR_SUCCESS))
        return ERROR_SUCCESS;
    return WriteFileAtomically(path, content, mode);
}

} // namespace oslayer
