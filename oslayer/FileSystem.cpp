#include "oslayer/FileSystem.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/ConfinedPath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Files.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/RetryingCalls.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/Utf.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

DWORD failWith(DWORD error)
{
    SetLastError(error);
    return error;
}

// The Windows error of a failed call on `path` whose errno is still set.
DWORD errnoError(const std::string& path)
{
    const int err = errno;
    return failWith(err == ENOENT ? MissingEntryError(path) : ErrnoToWinError(err));
}

// Attributes, times and size of the entry `name` in the folder `dirFd` (AT_FDCWD with a full
// path), without following a link in its last component.
bool describeEntry(int dirFd, const char* name, FindData& data)
{
    struct statx stx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return false;
    DWORD attributes = 0;
    if (S_ISLNK(stx.stx_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target {};
        if (::fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISDIR(stx.stx_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if (!(stx.stx_mode & 0222))
        attributes |= FILE_ATTRIBUTE_READONLY;
    if (attributes == 0)
        attributes = FILE_ATTRIBUTE_NORMAL;
    data.attributes = attributes;
    data.lastWriteTime = UnixToFileTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    data.lastAccessTime = UnixToFileTime(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    data.creationTime = (stx.stx_mask & STATX_BTIME)
                            ? UnixToFileTime(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                            : data.lastWriteTime;
    data.size = S_ISDIR(stx.stx_mode) ? 0 : stx.stx_size;
    return true;
}

bool hasWildcard(const std::u16string& text)
{
    return text.find_first_of(u"*?") != std::u16string::npos;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file whose new name makes it a program ("x.exe_Pkg_STAGED" to "x.exe") may be run by whoever
// may read it, as the name alone decides on Windows; a link is left alone.
void makeRunnableByName(const std::string& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat file {};
    if (!fd.isValid() || ::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode))
        return;
    const mode_t mode = file.st_mode & 07777;
    (void)::fchmod(fd.get(), mode | ((mode & 0444) >> 2));
}

bool renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing target.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

bool copyAll(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!WriteAll(to, buffer, static_cast<size_t>(n)))
            return false;
    }
}

// A move to another file system: the copy lands under a temporary name beside the target and
// is renamed into place only when complete, so the target is never seen half-written.
bool moveAcrossFileSystems(const std::string& from, const std::string& to, bool replace)
{
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0)
        return errnoError(from), false;
    if (!S_ISREG(source.st_mode))
        return failWith(ERROR_NOT_SAME_DEVICE), false;
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return errnoError(from), false;
    static std::atomic<unsigned> counter {0};
    const std::string temp = FolderOf(to) + "/." + NameOf(to) + ".move." + std::to_string(getpid()) +
                             "." + std::to_string(counter++);
    int failedErrno = 0;
    {
        UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 07777));
        if (out.get() < 0)
            return errnoError(temp), false;
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        if (!copyAll(in.get(), out.get()) || ::futimens(out.get(), times) != 0 || ::fsync(out.get()) != 0)
            failedErrno = errno ? errno : EIO;
    }
    if (failedErrno == 0 && !(replace ? ::rename(temp.c_str(), to.c_str()) == 0 : renameNoReplace(temp, to)))
        failedErrno = errno;
    if (failedErrno != 0) {
        ::unlink(temp.c_str());
        return failWith(ErrnoToWinError(failedErrno)), false;
    }
    SyncFolderOf(to);
    if (::unlink(from.c_str()) != 0)
        return errnoError(from), false;
    return true;
}

} // namespace

std::string ToNativePath(const std::u16string& path)
{
    return MapWindowsPath(Utf16ToUtf8(path));
}

DWORD MissingEntryError(const std::string& nativePath)
{
    return IsFolder(FolderOf(nativePath)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD GetFileAttributesW(const std::u16string& path)
{
    FindData data;
    if (!GetFileAttributesExW(path, data))
        return INVALID_FILE_ATTRIBUTES;
    return data.attributes;
}

DWORD GetFileAttributesA(const std::string& path)
{
    return GetFileAttributesW(Utf8ToUtf16(path));
}

bool GetFileAttributesExW(const std::u16string& path, FindData& data)
{
    const std::string native = ToNativePath(path);
    if (native.empty())
        return failWith(ERROR_PATH_NOT_FOUND), false;
    data = FindData {};
    if (!describeEntry(AT_FDCWD, native.c_str(), data))
        return errnoError(native), false;
    SetLastError(ERROR_SUCCESS);
    return true;
}

// ---- searches ----

struct FindHandle::Search {
    struct DirCloser {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, DirCloser> dir; // null for a search without wildcards (one entry)
    std::u16string pattern;
};

FindHandle::FindHandle() = default;
FindHandle::~FindHandle() = default;
FindHandle::FindHandle(FindHandle&& other) noexcept = default;
FindHandle& FindHandle::operator=(FindHandle&& other) noexcept = default;

void FindHandle::Close() { m_search.reset(); }

bool MatchesFindPattern(const std::u16string& pattern, const std::u16string& name)
{
    if (pattern == u"*.*" || pattern == u"*")
        return true;
    size_t p = 0, n = 0, starP = std::u16string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

FindHandle FindFirstFileW(const std::u16string& pathPattern, FindData& data)
{
    FindHandle handle;
    const std::string native = ToNativePath(pathPattern);
    const std::string folder = FolderOf(native);
    const std::u16string pattern = Utf8ToUtf16(NameOf(native));
    if (pattern.empty()) {
        failWith(ERROR_FILE_NOT_FOUND);
        return handle;
    }
    auto search = std::make_unique<FindHandle::Search>();
    search->pattern = pattern;
    if (!hasWildcard(pattern)) {
        data = FindData {};
        if (!describeEntry(AT_FDCWD, native.c_str(), data)) {
            errnoError(native);
            return handle;
        }
        data.fileName = pattern;
        handle.m_search = std::move(search);
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    search->dir.reset(::opendir(folder.c_str()));
    if (!search->dir) {
        failWith(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno));
        return handle;
    }
    handle.m_search = std::move(search);
    if (!FindNextFileW(handle, data)) {
        handle.Close();
        failWith(ERROR_FILE_NOT_FOUND);
    }
    return handle;
}

bool FindNextFileW(FindHandle& search, FindData& data)
{
    if (!search.m_search)
        return failWith(ERROR_INVALID_HANDLE), false;
    DIR* dir = search.m_search->dir.get();
    if (!dir)
        return failWith(ERROR_NO_MORE_FILES), false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            return failWith(errno == 0 ? ERROR_NO_MORE_FILES : ErrnoToWinError(errno)), false;
        const std::u16string name = Utf8ToUtf16(entry->d_name);
        if (!MatchesFindPattern(search.m_search->pattern, name))
            continue;
        data = FindData {};
        if (!describeEntry(::dirfd(dir), entry->d_name, data))
            continue; // removed since it was listed
        data.fileName = name;
        SetLastError(ERROR_SUCCESS);
        return true;
    }
}

// ---- folders, deletes, moves ----

bool CreateDirectoryW(const std::u16string& path)
{
    const std::string native = ToNativePath(path);
    if (::mkdir(native.c_str(), 0777) != 0)
        return errno == ENOENT ? (failWith(ERROR_PATH_NOT_FOUND), false) : (errnoError(native), false);
    return true;
}

bool RemoveDirectoryW(const std::u16string& path)
{
    const std::string native = ToNativePath(path);
    struct stat own {};
    if (::lstat(native.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
        // A link to a folder goes as a link; the folder behind it stays.
        if (!IsFolder(native))
            return failWith(ERROR_DIRECTORY), false;
        if (::unlink(native.c_str()) != 0)
            return errnoError(native), false;
        return true;
    }
    if (::rmdir(native.c_str()) != 0)
        return errnoError(native), false;
    return true;
}

bool DeleteFileW(const std::u16string& path)
{
    const std::string native = ToNativePath(path);
    struct stat own {};
    if (::lstat(native.c_str(), &own) != 0)
        return errnoError(native), false;
    if (S_ISDIR(own.st_mode))
        return failWith(ERROR_ACCESS_DENIED), false;
    if (::unlink(native.c_str()) != 0)
        return errnoError(native), false;
    return true;
}

bool MoveFileExW(const std::u16string& from, const std::u16string& to, DWORD flags)
{
    const std::string source = ToNativePath(from);
    const std::string target = ToNativePath(to);
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    // A move into `to` writes it: a write fault injected there holds or fails the move.
    if (const DWORD injected = ConsumeInjectedWriteFailure(target))
        return failWith(injected), false;
    struct stat existing {};
    if (replace && ::lstat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return failWith(ERROR_ACCESS_DENIED), false;
    bool moved = replace ? ::rename(source.c_str(), target.c_str()) == 0 : renameNoReplace(source, target);
    if (!moved && errno == EXDEV) {
        if (!(flags & MOVEFILE_COPY_ALLOWED))
            return failWith(ERROR_NOT_SAME_DEVICE), false;
        moved = moveAcrossFileSystems(source, target, replace);
        if (!moved)
            return false;
    }
    if (!moved)
        return errnoError(errno == EEXIST ? target : source), false;
    if (NewFileMode(baseName(target)) == 0755 && NewFileMode(baseName(source)) != 0755)
        makeRunnableByName(target);
    return true;
}

} // namespace oslayer
