#include "oslayer/ConfinedPath.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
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

DWORD CreateFolderChainNoFollow(const std::string& folded, UniqueFd& folder, UniqueFd& parent)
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
        above = std::move(current);
        current = std::move(next);
    }
    folder = std::move(current);
    parent = std::move(above);
    return madeLast ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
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

std::string PathBelowDescriptor(int folderFd, const std::string& name)
{
    return "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
}

} // namespace oslayer
