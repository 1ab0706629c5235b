#include "oslayer/ConfinedPath.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace oslayer {

namespace {

std::vector<std::string> splitComponents(const std::string& path)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > pos)
            parts.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return parts;
}

// The drive folder a folded path lies below and the components under it; false when it lies
// below none.
bool splitAtDrive(const std::string& folded, std::string& drive, std::vector<std::string>& below)
{
    const std::string root = MachineRoot() + "/";
    if (folded.compare(0, root.size(), root) != 0)
        return false;
    std::vector<std::string> parts = splitComponents(folded.substr(root.size()));
    if (parts.size() < 2 || parts[0].size() != 1 || !std::isupper(static_cast<unsigned char>(parts[0][0])))
        return false;
    drive = root + parts[0];
    below.assign(parts.begin() + 1, parts.end());
    return true;
}

DWORD walkError(int err)
{
    // O_NOFOLLOW reports a link as ELOOP; O_DIRECTORY on a link to a folder as ENOTDIR.
    if (err == ELOOP)
        return ERROR_CANT_RESOLVE_FILENAME;
    if (err == ENOENT || err == ENOTDIR)
        return ERROR_PATH_NOT_FOUND;
    return ErrnoToWinError(err);
}

bool isLinkAt(int folder, const std::string& name)
{
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int openFolderAt(int folder, const std::string& name)
{
    return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

DWORD FoldConfinedPath(const std::string& outside, std::string& folded)
{
    const std::string mapped = MapWindowsPath(outside);
    if (mapped.empty() || mapped[0] != '/')
        return ERROR_BAD_PATHNAME;
    std::vector<std::string> kept;
    for (const std::string& part : splitComponents(mapped)) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    folded.clear();
    for (const std::string& part : kept)
        folded += "/" + part;
    if (folded.empty())
        folded = "/";
    std::string drive;
    std::vector<std::string> below;
    return splitAtDrive(folded, drive, below) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD OpenParentNoFollow(const std::string& folded, UniqueFd& parent, std::string& name)
{
    std::string drive;
    std::vector<std::string> below;
    if (!splitAtDrive(folded, drive, below))
        return ERROR_ACCESS_DENIED;
    UniqueFd current(::open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!current.isValid())
        return walkError(errno);
    for (size_t i = 0; i + 1 < below.size(); ++i) {
        UniqueFd next(openFolderAt(current.get(), below[i]));
        if (!next.isValid())
            return walkError(errno);
        current = std::move(next);
    }
    name = below.back();
    parent = std::move(current);
    return ERROR_SUCCESS;
}

DWORD CreateFolderChainNoFollow(const std::string& folded, UniqueFd& folder, UniqueFd& parent, uid_t onlyOwner)
{
    std::string drive;
    std::vector<std::string> below;
    if (!splitAtDrive(folded, drive, below))
        return ERROR_ACCESS_DENIED;
    UniqueFd above;
    UniqueFd current(::open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!current.isValid())
        return walkError(errno);
    bool madeLast = false;
    for (const std::string& part : below) {
        madeLast = ::mkdirat(current.get(), part.c_str(), 0755) == 0;
        if (!madeLast && errno != EEXIST)
            return ErrnoToWinError(errno);
        UniqueFd next(openFolderAt(current.get(), part));
        if (!next.isValid()) {
            const int err = errno;
            if (isLinkAt(current.get(), part))
                return ERROR_CANT_RESOLVE_FILENAME;
            return err == ENOTDIR ? ERROR_FILE_EXISTS : walkError(err);
        }
        // Only what stood can be another's: below a folder made now, nothing stands yet.
        struct stat st {};
        if (onlyOwner != static_cast<uid_t>(-1) && !madeLast &&
            (::fstat(next.get(), &st) != 0 || st.st_uid != onlyOwner))
            return ERROR_NOT_OWNER;
        above = std::move(current);
        current = std::move(next);
    }
    folder = std::move(current);
    parent = std::move(above);
    return madeLast ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
}

DWORD OpenDeepestFolderNoFollow(const std::string& path, UniqueFd& deepest, UniqueFd& parent,
                                std::vector<std::string>& missing)
{
    missing.clear();
    if (path.empty() || path[0] != '/')
        return ERROR_BAD_PATHNAME;
    const std::vector<std::string> parts = splitComponents(path);
    for (const std::string& part : parts)
        if (part == "." || part == "..")
            return ERROR_BAD_PATHNAME;
    UniqueFd above;
    UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.isValid())
        return ErrnoToWinError(errno);
    size_t i = 0;
    for (; i < parts.size(); ++i) {
        UniqueFd next(openFolderAt(current.get(), parts[i]));
        if (next.isValid()) {
            above = std::move(current);
            current = std::move(next);
            continue;
        }
        const int err = errno;
        if (err == ENOENT)
            break;
        if (err == ELOOP || isLinkAt(current.get(), parts[i]))
            return ERROR_CANT_RESOLVE_FILENAME;
        return err == ENOTDIR ? ERROR_DIRECTORY : ErrnoToWinError(err);
    }
    missing.assign(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
    deepest = std::move(current);
    parent = std::move(above);
    return ERROR_SUCCESS;
}

DWORD OpenRegularFileForReadingNoFollow(const std::string& path, UniqueFd& file)
{
    if (path.empty() || path[0] != '/')
        return ERROR_BAD_PATHNAME;
    const std::vector<std::string> parts = splitComponents(path);
    if (parts.empty())
        return ERROR_ACCESS_DENIED;
    for (const std::string& part : parts)
        if (part == "." || part == "..")
            return ERROR_BAD_PATHNAME;
    UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; current.isValid() && i + 1 < parts.size(); ++i)
        current = UniqueFd(::openat(current.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!current.isValid())
        return walkError(errno);
    UniqueFd entry(::openat(current.get(), parts.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.isValid())
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : walkError(errno);
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0)
        return ErrnoToWinError(errno);
    if (S_ISLNK(st.st_mode))
        return ERROR_CANT_RESOLVE_FILENAME;
    if (!S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    // Opened again through the looked-at entry itself: the same file, checked for reading now.
    UniqueFd opened(::open(("/proc/self/fd/" + std::to_string(entry.get())).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!opened.isValid())
        return ErrnoToWinError(errno);
    const int flags = ::fcntl(opened.get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return ErrnoToWinError(errno);
    file = std::move(opened);
    return ERROR_SUCCESS;
}

bool ConfinedPathMeetsLink(const std::string& folded, bool includeLast)
{
    std::string drive;
    std::vector<std::string> below;
    if (!splitAtDrive(folded, drive, below))
        return false;
    struct stat st {};
    if (::lstat(drive.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return true;
    UniqueFd current(::open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (size_t i = 0; i < below.size(); ++i) {
        const std::string& part = below[i];
        if (!current.isValid())
            return false;
        if ((includeLast || i + 1 < below.size()) && isLinkAt(current.get(), part))
            return true;
        current = UniqueFd(openFolderAt(current.get(), part));
    }
    return false;
}

namespace {

bool isPlainRelative(const std::string& relative)
{
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos)
        return false;
    size_t pos = 0;
    while (pos <= relative.size()) {
        size_t slash = relative.find('/', pos);
        if (slash == std::string::npos)
            slash = relative.size();
        const std::string part = relative.substr(pos, slash - pos);
        if (part.empty() || part == "." || part == "..")
            return false;
        pos = slash + 1;
    }
    return true;
}

// Opens (making it when missing) the folder `name` in `folder`, never through a link.
DWORD enterFolder(int folder, const std::string& name, UniqueFd& entered)
{
    if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST)
        return ErrnoToWinError(errno);
    UniqueFd next(openFolderAt(folder, name));
    if (!next.isValid()) {
        const int err = errno;
        if (isLinkAt(folder, name))
            return ERROR_CANT_RESOLVE_FILENAME;
        return err == ENOTDIR ? ERROR_DIRECTORY : ErrnoToWinError(err);
    }
    entered = std::move(next);
    return ERROR_SUCCESS;
}

// Opens the regular file `name` in `folder` for writing, emptied; nothing else is taken for it.
DWORD openRegularForWriting(int folder, const std::string& name, UniqueFd& opened)
{
    // O_NONBLOCK: a FIFO put at the name must not make the open wait. Emptied only once it is
    // known to be a regular file.
    UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           static_cast<mode_t>(NewFileMode(name))));
    if (!file.isValid()) {
        const int err = errno;
        if (err == ELOOP || isLinkAt(folder, name))
            return ERROR_CANT_RESOLVE_FILENAME;
        return err == EISDIR || err == ENXIO ? ERROR_ACCESS_DENIED : ErrnoToWinError(err);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return ErrnoToWinError(errno);
    if (!S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    // A file that is already empty (as every new one is) is not cut: on ext4 a cut to zero makes
    // the file's close start writing it back, and the next sync of any file wait for all of them.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if ((st.st_size != 0 && ::ftruncate(file.get(), 0) != 0) || flags < 0 ||
        ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return ErrnoToWinError(errno);
    opened = std::move(file);
    return ERROR_SUCCESS;
}

} // namespace

DWORD CreateBelowFolderNoFollow(int folderFd, const std::string& relative, bool asFolder, UniqueFd& created)
{
    if (!isPlainRelative(relative))
        return ERROR_BAD_PATHNAME;
    const std::vector<std::string> parts = splitComponents(relative);
    UniqueFd current(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.isValid())
        return ErrnoToWinError(errno);
    const size_t folders = asFolder ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < folders; ++i) {
        UniqueFd next;
        const DWORD error = enterFolder(current.get(), parts[i], next);
        if (error != ERROR_SUCCESS)
            return error;
        current = std::move(next);
    }
    if (asFolder) {
        created = std::move(current);
        return ERROR_SUCCESS;
    }
    return openRegularForWriting(current.get(), parts.back(), created);
}

unsigned NewFileMode(const std::string& name)
{
    return name.size() >= 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0 ? 0755 : 0644;
}

std::string PathBelowDescriptor(int folderFd, const std::string& name)
{
    return "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
}

} // namespace oslayer
