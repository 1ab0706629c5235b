#include "oslayer/Files.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "oslayer/RetryingCalls.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

// Marker bytes of the sharing locks, far beyond any file's end so that they never meet the
// record locks a program may take on the data itself.
constexpr off_t kShareBase = off_t(1) << 62;
constexpr off_t kHasRead = kShareBase + 0;
constexpr off_t kHasWrite = kShareBase + 1;
constexpr off_t kDeniesRead = kShareBase + 2;
constexpr off_t kDeniesWrite = kShareBase + 3;

struct flock markerLock(short type, off_t byte)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fl;
}

bool lockByte(int fd, off_t byte)
{
    struct flock fl = markerLock(F_RDLCK, byte);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether another handle holds the marker byte.
bool heldElsewhere(int fd, off_t byte)
{
    struct flock fl = markerLock(F_WRLCK, byte);
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Claims this handle's access and denials first and checks the others' afterwards, so that of
// two handles opening at the same moment at least one sees the other.
bool claimSharing(int fd, DWORD access, DWORD share)
{
    const bool reads = access & GENERIC_READ;
    const bool writes = access & GENERIC_WRITE;
    const bool deniesRead = !(share & FILE_SHARE_READ);
    const bool deniesWrite = !(share & FILE_SHARE_WRITE);
    if ((reads && !lockByte(fd, kHasRead)) || (writes && !lockByte(fd, kHasWrite)) ||
        (deniesRead && !lockByte(fd, kDeniesRead)) || (deniesWrite && !lockByte(fd, kDeniesWrite)))
        return true; // a descriptor that cannot hold read locks (write-only) takes no part
    return !((reads && heldElsewhere(fd, kDeniesRead)) || (writes && heldElsewhere(fd, kDeniesWrite)) ||
             (deniesRead && heldElsewhere(fd, kHasRead)) || (deniesWrite && heldElsewhere(fd, kHasWrite)));
}

std::mutex gFaultMutex;
std::map<std::string, int>& faults()
{
    static std::map<std::string, int> table;
    return table;
}

bool consumeInjectedFault(const std::string& native)
{
    // A path through an open folder's descriptor names the file the folder holds now.
    std::string named = native;
    char resolved[PATH_MAX];
    if (named.rfind("/proc/self/fd/", 0) == 0 && ::realpath(named.c_str(), resolved))
        named = resolved;
    std::lock_guard<std::mutex> lock(gFaultMutex);
    auto it = faults().find(named);
    if (it == faults().end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    return true;
}

DWORD fail(DWORD error)
{
    SetLastError(error);
    return error;
}

// New files get what the process's mask leaves of read and write for all, as on any Linux open.
constexpr mode_t kNewFileMode = 0666;

struct Opened {
    int fd = -1;
    bool existed = false;
};

// Opens or creates per the disposition, telling whether the file was there before.
Opened openForDisposition(const std::string& native, int accessFlags, DWORD disposition)
{
    Opened result;
    if (disposition == CREATE_NEW) {
        result.fd = OpenRetrying(native.c_str(), accessFlags | O_CREAT | O_EXCL, kNewFileMode);
        return result;
    }
    const bool mayCreate = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    for (int attempt = 0; attempt < 8; ++attempt) {
        result.fd = OpenRetrying(native.c_str(), accessFlags, kNewFileMode);
        if (result.fd >= 0 || errno != ENOENT || !mayCreate) {
            result.existed = result.fd >= 0;
            return result;
        }
        result.fd = OpenRetrying(native.c_str(), accessFlags | O_CREAT | O_EXCL, kNewFileMode);
        if (result.fd >= 0 || errno != EEXIST)
            return result;
        // created by someone else in between: open it as existing
    }
    return result;
}

int accessFlagsFor(DWORD access, const std::string& native)
{
    if (!(access & (GENERIC_WRITE | GENERIC_ALL)))
        return O_RDONLY;
    if (access & (GENERIC_READ | GENERIC_ALL))
        return O_RDWR;
    // Write-only access still opens for reading where allowed, so that the handle can take its
    // part in the sharing locks.
    // By the effective ids, which an impersonating thread has changed (its real ones are root's).
    return ::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) == 0 || errno == ENOENT ? O_RDWR : O_WRONLY;
}

} // namespace

// Destruction and replacement close quietly: they must not disturb the last error of the call
// that produced the new handle.
FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool FileHandle::Close()
{
    if (m_fd < 0)
        return fail(ERROR_INVALID_HANDLE), false;
    ::close(m_fd); // the description's sharing locks go with it
    m_fd = -1;
    return true;
}

FileHandle CreateFileW(const std::u16string& path, DWORD desiredAccess, DWORD shareMode,
                       DWORD creationDisposition, DWORD flagsAndAttributes)
{
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
        fail(ERROR_INVALID_PARAMETER);
        return {};
    }
    const std::string native = ToNativePath(path);
    if (native.empty()) {
        fail(ERROR_PATH_NOT_FOUND);
        return {};
    }
    if (consumeInjectedFault(native)) {
        fail(ERROR_SHARING_VIOLATION);
        return {};
    }
    const bool noFollow = flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
    const int extraFlags = noFollow ? O_NOFOLLOW | O_NONBLOCK : 0;
    const Opened opened =
        openForDisposition(native, accessFlagsFor(desiredAccess, native) | extraFlags, creationDisposition);
    if (opened.fd < 0) {
        const int err = errno;
        if (err == EEXIST)
            fail(ERROR_FILE_EXISTS);
        else if (err == ENOENT)
            fail(MissingEntryError(native));
        else
            fail(err == EISDIR ? ERROR_ACCESS_DENIED : ErrnoToWinError(err));
        return {};
    }
    FileHandle handle(opened.fd);
    if (noFollow)
        ::fcntl(opened.fd, F_SETFL, ::fcntl(opened.fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        fail(ERROR_ACCESS_DENIED);
        return {};
    }
    if (!claimSharing(opened.fd, desiredAccess, shareMode)) {
        fail(ERROR_SHARING_VIOLATION);
        return {};
    }
    const bool truncate = creationDisposition == TRUNCATE_EXISTING ||
                          (creationDisposition == CREATE_ALWAYS && opened.existed);
    if (truncate && ::ftruncate(opened.fd, 0) != 0) {
        fail(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : ErrnoToWinError(errno));
        return {};
    }
    if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN)
        ::posix_fadvise(opened.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    else if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS)
        ::posix_fadvise(opened.fd, 0, 0, POSIX_FADV_RANDOM);
    const bool reportsExisting = opened.existed &&
                                 (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

bool ReadFile(const FileHandle& file, void* buffer, DWORD count, DWORD* read)
{
    if (read)
        *read = 0;
    if (!file.valid())
        return fail(ERROR_INVALID_HANDLE), false;
    auto* out = static_cast<char*>(buffer);
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = ::read(file.fd(), out + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (read)
                *read = done;
            return fail(errno == EBADF ? ERROR_ACCESS_DENIED : ErrnoToWinError(errno)), false;
        }
        if (n == 0)
            break;
        done += static_cast<DWORD>(n);
    }
    if (read)
        *read = done;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool WriteFile(const FileHandle& file, const void* buffer, DWORD count, DWORD* written)
{
    if (written)
        *written = 0;
    if (!file.valid())
        return fail(ERROR_INVALID_HANDLE), false;
    const auto* in = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = ::write(file.fd(), in + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (written)
                *written = done;
            return fail(n == 0 ? ERROR_WRITE_FAULT : errno == EBADF ? ERROR_ACCESS_DENIED : ErrnoToWinError(errno)),
                   false;
        }
        done += static_cast<DWORD>(n);
    }
    if (written)
        *written = done;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool SetFilePointerEx(const FileHandle& file, std::int64_t distance, std::int64_t* newPosition, DWORD moveMethod)
{
    if (!file.valid())
        return fail(ERROR_INVALID_HANDLE), false;
    const int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR
                                                          : moveMethod == FILE_END   ? SEEK_END
                                                                                     : -1;
    if (whence < 0)
        return fail(ERROR_INVALID_PARAMETER), false;
    const off_t position = ::lseek(file.fd(), static_cast<off_t>(distance), whence);
    if (position < 0)
        return fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrnoToWinError(errno)), false;
    if (newPosition)
        *newPosition = position;
    return true;
}

bool GetFileSizeEx(const FileHandle& file, std::int64_t* size)
{
    if (!file.valid())
        return fail(ERROR_INVALID_HANDLE), false;
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
        return fail(ErrnoToWinError(errno)), false;
    if (size)
        *size = st.st_size;
    return true;
}

bool SetEndOfFile(const FileHandle& file)
{
    if (!file.valid())
        return fail(ERROR_INVALID_HANDLE), false;
    const off_t position = ::lseek(file.fd(), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file.fd(), position) != 0)
        return fail(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : ErrnoToWinError(errno)), false;
    return true;
}

bool FlushFileBuffers(const FileHandle& file)
{
    if (!file.valid())
        return fail(ERROR_INVALID_HANDLE), false;
    if (::fsync(file.fd()) != 0)
        return fail(ErrnoToWinError(errno)), false;
    return true;
}

int InjectFileInUse(const std::u16string& path, int count)
{
    std::lock_guard<std::mutex> lock(gFaultMutex);
    int& slot = faults()[ToNativePath(path)];
    const int previous = slot;
    slot = count;
    return previous;
}

bool ConsumeInjectedFileInUse(const std::string& native)
{
    return consumeInjectedFault(native);
}

namespace {
struct WriteFault {
    int count = 0;
    DWORD error = 0;
    int waiting = 0;
};
std::mutex gWriteFaultMutex;
std::condition_variable gWriteFaultChanged;
std::map<std::string, WriteFault>& writeFaults()
{
    static std::map<std::string, WriteFault> table;
    return table;
}
} // namespace

void InjectWriteFailure(const std::u16string& path, int count, DWORD error)
{
    std::lock_guard<std::mutex> lock(gWriteFaultMutex);
    WriteFault& fault = writeFaults()[ToNativePath(path)];
    fault.count = count;
    fault.error = error;
    gWriteFaultChanged.notify_all();
}

int WaitingInjectedWrites(const std::u16string& path)
{
    std::lock_guard<std::mutex> lock(gWriteFaultMutex);
    const auto it = writeFaults().find(ToNativePath(path));
    return it == writeFaults().end() ? 0 : it->second.waiting;
}

DWORD ConsumeInjectedWriteFailure(const std::string& native)
{
    std::unique_lock<std::mutex> lock(gWriteFaultMutex);
    auto it = writeFaults().find(native);
    if (it == writeFaults().end() || it->second.count == 0)
        return 0;
    WriteFault& fault = it->second;
    if (fault.error == 0) {
        ++fault.waiting;
        gWriteFaultChanged.notify_all();
        gWriteFaultChanged.wait(lock, [&] { return fault.count == 0 || fault.error != 0; });
        --fault.waiting;
        if (fault.count == 0)
            return 0;
    }
    if (fault.count > 0)
        --fault.count;
    return fault.error;
}

int PendingFileInUse(const std::u16string& path)
{
    std::lock_guard<std::mutex> lock(gFaultMutex);
    auto it = faults().find(ToNativePath(path));
    return it == faults().end() ? 0 : it->second;
}

bool GetFileInformationByHandle(const FileHandle& file, BY_HANDLE_FILE_INFORMATION& information)
{
    struct stat st {};
    if (!file.valid() || ::fstat(file.fd(), &st) != 0)
        return fail(ERROR_INVALID_HANDLE), false;
    information = BY_HANDLE_FILE_INFORMATION {};
    information.dwFileAttributes = (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    information.fileSize = static_cast<std::uint64_t>(st.st_size);
    information.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    information.volumeSerialNumber = static_cast<std::uint64_t>(st.st_dev);
    information.fileIndex = static_cast<std::uint64_t>(st.st_ino);
    information.isRegularFile = S_ISREG(st.st_mode);
    return true;
}

} // namespace oslayer
