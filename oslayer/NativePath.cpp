#include "oslayer/NativePath.h"

#include <cerrno>
#include <dirent.h>
#include <set>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A folder on the way down from the one being emptied: its name in the folder above, that folder's
// identity (to find it again by ".." on the way back up), and what could not be removed in it.
struct Level {
    std::string name;
    dev_t aboveDevice = 0;
    ino_t aboveInode = 0;
    std::set<std::string> kept;
};

// Opens the folder `name` of `folder` as a listing, never through a link; null with errno set.
DIR* openListing(int folder, const char* name)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return listing;
}

// Empties the folder open as `folder` (a descriptor this function takes over), depth first. The
// walk holds one folder open at a time, whatever the depth of the tree (a tree of another account
// may be as deep as it likes): it goes down by name, never through a link, and back up by "..",
// which must be the folder it came from (a folder moved away meanwhile ends the walk). As much as
// can be removed is; false with errno set when anything was left.
bool emptyFolder(int folder)
{
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return false;
    }
    std::vector<Level> levels(1);
    bool ok = true;
    int error = 0;
    const auto fail = [&](int why) {
        ok = false;
        error = why;
    };
    for (;;) {
        // Files go at once; the first folder found is entered.
        const int fd = ::dirfd(listing);
        DIR* inner = nullptr;
        std::string innerName;
        while (const dirent* item = ::readdir(listing)) {
            const std::string name = item->d_name;
            if (name == "." || name == ".." || levels.back().kept.count(name))
                continue;
            if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT)
                continue;
            if (errno == EISDIR || errno == EPERM)
                inner = openListing(fd, name.c_str());
            if (inner) {
                innerName = name;
                break;
            }
            fail(errno);
            levels.back().kept.insert(name);
        }
        if (inner) {
            struct stat here {};
            if (::fstat(fd, &here) != 0) {
                fail(errno);
                ::closedir(inner);
                break;
            }
            ::closedir(listing);
            listing = inner;
            levels.push_back(Level {innerName, here.st_dev, here.st_ino, {}});
            continue;
        }
        // This folder is as empty as it gets: back up to the folder above, which lists afresh.
        if (levels.size() == 1)
            break;
        const Level done = std::move(levels.back());
        levels.pop_back();
        const int aboveFd = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat above {};
        if (aboveFd < 0 || ::fstat(aboveFd, &above) != 0 || above.st_dev != done.aboveDevice
            || above.st_ino != done.aboveInode) {
            fail(aboveFd < 0 ? errno : EBUSY);
            if (aboveFd >= 0)
                ::close(aboveFd);
            break;
        }
        DIR* aboveListing = ::fdopendir(aboveFd);
        if (!aboveListing) {
            fail(errno);
            ::close(aboveFd);
            break;
        }
        ::closedir(listing);
        listing = aboveListing;
        if (!done.kept.empty()) {
            levels.back().kept.insert(done.name);
            continue;
        }
        if (::unlinkat(::dirfd(listing), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            fail(errno);
            levels.back().kept.insert(done.name);
        }
    }
    ::closedir(listing);
    errno = error;
    return ok;
}

} // namespace

bool RemoveEntryNoFollow(const std::string& path)
{
    return RemoveEntryNoFollowAt(AT_FDCWD, path);
}

bool RemoveEntryNoFollowAt(int folder, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return errno == ENOENT;
    if (!emptyFolder(inner))
        return false;
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace oslayer
