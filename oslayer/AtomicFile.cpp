#include "oslayer/AtomicFile.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/NativePath.h"
#include "oslayer/RetryingCalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

std::string temporaryNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter {0};
    return path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

} // namespace

FileLock::FileLock(const std::string& path, bool exclusive)
{
    const std::string lockPath = path + ".lock";
    // A link planted at the lock's name must not make a writer of the machine root create or lock
    // a file elsewhere.
    m_fd = OpenRetrying(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
    if (m_fd < 0) {
        m_error = ErrnoToWinError(errno);
        return;
    }
    if (LockWholeFileWaiting(m_fd, exclusive ? F_WRLCK : F_RDLCK) < 0) {
        m_error = ErrnoToWinError(errno);
        ::close(m_fd);
        m_fd = -1;
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the description releases its lock
}

DWORD ReadWholeFile(const std::string& path, std::string& content)
{
    content.clear();
    const int fd = OpenRetrying(path.c_str(), O_RDONLY);
    if (fd < 0)
        return ErrnoToWinError(errno);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const DWORD error = ErrnoToWinError(errno);
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ERROR_SUCCESS;
}

DWORD WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode)
{
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    const std::string temp = temporaryNameFor(path);
    const int fd = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return ErrnoToWinError(errno);
    bool ok = WriteAll(fd, content.data(), content.size());
    ok = ok && ::fchmod(fd, exists ? (existing.st_mode & 07777) : mode) == 0;
    ok = ok && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const DWORD error = ErrnoToWinError(ok ? errno : savedErrno);
        ::unlink(temp.c_str());
        return error;
    }
    SyncFolderOf(path);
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
                           unsigned mode)
{
    FileLock lock(path);
    if (!lock.locked())
        return lock.error();
    std::string content;
    const DWORD readError = ReadWholeFile(path, content);
    if (readError != ERROR_SUCCESS && readError != ERROR_FILE_NOT_FOUND)
        return readError;
    if (!edit(content, readError == ERROR_SUCCESS))
        return ERROR_SUCCESS;
    return WriteFileAtomically(path, content, mode);
}

} // namespace oslayer
