#include "oslayer/AccountFolder.h"

#include "oslayer/Account.h"
#include "oslayer/CaseInsensitivePath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace oslayer {

namespace {

// Tries before giving up on a name that another account takes again as fast as root clears it.
constexpr int kTakeBackTries = 8;

// A folder of root's in which no other account can rename or remove an entry of root's.
bool keepsRootsEntries(int folderFd)
{
    struct stat st {};
    return ::fstat(folderFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX));
}

std::string asideName(const std::string& name)
{
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return {};
    std::string aside = "." + name + ".taken-";
    for (unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        aside += hex;
    }
    return aside;
}

// Whatever stands at `name` goes to a fresh hidden name in the same folder: the rename moves the
// entry itself (a link stays a link, a folder keeps what it holds) and replaces nothing.
DWORD moveAside(int parentFd, const std::string& name)
{
    for (int attempt = 0; attempt < kTakeBackTries; ++attempt) {
        const std::string aside = asideName(name);
        if (aside.empty())
            return ErrnoToWinError(errno);
        if (::renameat2(parentFd, name.c_str(), parentFd, aside.c_str(), RENAME_NOREPLACE) == 0 || errno == ENOENT)
            return ERROR_SUCCESS;
        if (errno != EEXIST)
            return ErrnoToWinError(errno);
    }
    return ERROR_ALREADY_EXISTS;
}

// A folder of root's that no other account can write to: what root puts into it stays as root put it.
bool rootsAloneToWrite(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

// Makes `name` in the folder of root's open as `parentFd` a folder of `owner`'s with none of
// `refusedBits` in its mode, unless it already is: whatever stands there is moved aside, then the
// folder is made as root with `mode` (closed to others until then) and given to `owner` through its
// descriptor.
DWORD takeBackFolder(int parentFd, const std::string& name, uid_t owner, gid_t group, mode_t mode,
                     mode_t refusedBits)
{
    if (::geteuid() != 0 || !keepsRootsEntries(parentFd) || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos)
        return ERROR_ACCESS_DENIED;
    for (int attempt = 0; attempt < kTakeBackTries; ++attempt) {
        struct stat st {};
        const bool stands = ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (stands && S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & refusedBits) == 0)
            return ERROR_SUCCESS;
        if (stands) {
            if (const DWORD moved = moveAside(parentFd, name); moved != ERROR_SUCCESS)
                return moved;
        } else if (errno != ENOENT) {
            return ErrnoToWinError(errno);
        }
        // Another account may take the name again between the move and the make: then once more.
        if (::mkdirat(parentFd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return ErrnoToWinError(errno);
        }
        // Root's entry now, which no other account can rename or remove in this folder.
        UniqueFd made(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat madeSt {};
        if (!made.isValid() || ::fstat(made.get(), &madeSt) != 0 || madeSt.st_uid != 0)
            return ERROR_ACCESS_DENIED;
        if (::fchmod(made.get(), mode) != 0 || ::fchown(made.get(), owner, group) != 0)
            return ErrnoToWinError(errno);
        return ERROR_SUCCESS;
    }
    return ERROR_ALREADY_EXISTS;
}

// Each entry of the folder open as `folderFd`, read through the descriptor, not by a name again.
std::vector<std::string> entriesOf(int folderFd)
{
    return ListFolderSorted("/proc/self/fd/" + std::to_string(folderFd));
}

void takeBack(int parentFd, const std::string& name, uid_t owner)
{
    AccountEntry account;
    if (owner == static_cast<uid_t>(-1) || !LookUpAccount(owner, account) || IsAccountFolderAt(parentFd, name, owner))
        return;
    TakeBackAccountFolder(parentFd, name, owner, account.gid);
}

// The account whose runtime folder `name` is, or -1.
uid_t runtimeFolderOwner(const std::string& name)
{
    const std::string prefix = kRuntimeFolderPrefix;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name.size() > prefix.size() + 10)
        return static_cast<uid_t>(-1);
    for (size_t at = prefix.size(); at < name.size(); ++at)
        if (name[at] < '0' || name[at] > '9')
            return static_cast<uid_t>(-1);
    const unsigned long number = std::strtoul(name.c_str() + prefix.size(), nullptr, 10);
    return number >= static_cast<uid_t>(-1) || std::to_string(number) != name.substr(prefix.size())
               ? static_cast<uid_t>(-1)
               : static_cast<uid_t>(number);
}

} // namespace

bool IsAccountFolderAt(int parentFd, const std::string& name, uid_t owner)
{
    struct stat st {};
    return ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == owner;
}

DWORD TakeBackAccountFolder(int parentFd, const std::string& name, uid_t owner, gid_t group)
{
    return takeBackFolder(parentFd, name, owner, group, 0700, 0);
}

DWORD TakeBackMachineFolder(int parentFd, const std::string& relative, UniqueFd& opened)
{
    if (relative.empty())
        return ERROR_BAD_PATHNAME;
    UniqueFd current(::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.isValid())
        return ErrnoToWinError(errno);
    size_t at = 0;
    while (at <= relative.size()) {
        const size_t slash = std::min(relative.find('/', at), relative.size());
        const std::string name = relative.substr(at, slash - at);
        at = slash + 1;
        if (name.empty() || name == "." || name == "..")
            return ERROR_BAD_PATHNAME;
        const DWORD taken = takeBackFolder(current.get(), name, 0, 0, 0755, 022);
        if (taken != ERROR_SUCCESS)
            return taken;
        // Root's now, in a folder where no other account can rename it: the folder just judged.
        UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next.isValid() || ::fstat(next.get(), &st) != 0 || !rootsAloneToWrite(st))
            return ERROR_ACCESS_DENIED;
        current = std::move(next);
    }
    opened = std::move(current);
    return ERROR_SUCCESS;
}

void TakeBackAccountFolders(const std::string& usersFolder)
{
    if (::geteuid() != 0)
        return;
    const UniqueFd users(::open(usersFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (users.isValid() && keepsRootsEntries(users.get()))
        for (const std::string& name : entriesOf(users.get()))
            takeBack(users.get(), name, AccountIdOfName(name));
    const UniqueFd runtime(::open(kRuntimeParent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (runtime.isValid() && keepsRootsEntries(runtime.get()))
        for (const std::string& name : entriesOf(runtime.get()))
            if (const uid_t owner = runtimeFolderOwner(name); owner != static_cast<uid_t>(-1))
                takeBack(runtime.get(), name, owner);
}

} // namespace oslayer
