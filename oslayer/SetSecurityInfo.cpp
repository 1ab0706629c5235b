#include "oslayer/SetSecurityInfo.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/Pipes.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/Utf.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace oslayer {

namespace {

constexpr DWORD kFileWriteRights = RIGHT_GENERIC_ALL | RIGHT_GENERIC_WRITE | 0x2 /* FILE_WRITE_DATA */;
constexpr DWORD kWriteDacRight = 0x00040000u;
constexpr DWORD kFileReadRights = RIGHT_GENERIC_ALL | RIGHT_GENERIC_READ | 0x1 /* FILE_READ_DATA */;

bool ownerUidFor(const Sid& sid, uid_t& uid)
{
    if (sid == SidAdministrators() || sid == SidSystem()) {
        uid = 0;
        return true;
    }
    return UidForSid(sid, uid);
}

enum class Grant { Inherit, Open, ReadOnlyFile, Restricted, OwnerOnly };

// Owner Rights (S-1-3-4, "OW"): whoever owns the object.
bool isOwnerRights(const Sid& sid)
{
    static const Sid ownerRights(3, {4});
    return sid == ownerRights;
}

Grant grantOf(const ACL& dacl, bool isProtected, bool regularFile)
{
    if (dacl.entries.empty() && !isProtected)
        return Grant::Inherit;
    bool othersWrite = false, othersRead = false, allowsOwner = false, allowsAnyoneElse = false;
    for (const ACE& ace : dacl.entries) {
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const bool owner = isOwnerRights(ace.sid);
        allowsOwner = allowsOwner || owner;
        allowsAnyoneElse = allowsAnyoneElse || !owner;
        if (!IsEveryoneClassSid(ace.sid))
            continue;
        othersWrite = othersWrite || (ace.mask & kFileWriteRights);
        othersRead = othersRead || (ace.mask & kFileReadRights);
    }
    if (allowsOwner && !allowsAnyoneElse)
        return Grant::OwnerOnly;
    if (othersWrite)
        return Grant::Open;
    if (othersRead && regularFile)
        return Grant::ReadOnlyFile;
    return Grant::Restricted;
}

mode_t modeFor(Grant grant, mode_t current, bool folder)
{
    switch (grant) {
    case Grant::Open: // "+rw", with traversal on folders
        return current | 0666 | (folder ? 0111 : 0);
    case Grant::ReadOnlyFile: // "644"
        return (current & ~07777) | 0644;
    case Grant::OwnerOnly: // "u+rw,go-rwx", with the owner's traversal on folders
        return (current | 0600 | (folder ? 0100 : 0)) & ~static_cast<mode_t>(077);
    case Grant::Restricted: // "u+rw,go+r-w"
    case Grant::Inherit:
        break;
    }
    return (current | 0644) & ~static_cast<mode_t>(022);
}

// The rwx bits (as 0-7) that an entry's rights name.
mode_t bitsOf(DWORD mask)
{
    if ((mask & RIGHT_GENERIC_ALL) || (mask & RIGHT_FILE_ALL_ACCESS) == RIGHT_FILE_ALL_ACCESS)
        return 7;
    mode_t bits = 0;
    if (mask & (RIGHT_GENERIC_READ | 0x1 /* FILE_READ_DATA */))
        bits |= 4;
    if (mask & (RIGHT_GENERIC_WRITE | 0x2 /* FILE_WRITE_DATA */ | 0x4 /* FILE_APPEND_DATA */))
        bits |= 2;
    if (mask & (RIGHT_GENERIC_EXECUTE | 0x20 /* FILE_EXECUTE */))
        bits |= 1;
    return bits;
}

// The mode bits that deny entries take away. Entries are read in order and the first one that
// names a right for a class decides it, so a deny after an allow of the same right changes
// nothing. Everyone-class trustees cover the owner as well as the others; Owner Rights and an
// account that owns the object cover the owner; any other account of this machine is one of
// "the others"; a trustee with no account here (guests, anonymous) names no one.
mode_t deniedBits(const ACL& dacl, uid_t objectOwner)
{
    mode_t decidedOwner = 0, decidedOthers = 0, deniedOwner = 0, deniedOthers = 0;
    for (const ACE& ace : dacl.entries) {
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE && ace.type != ACCESS_DENIED_ACE_TYPE)
            continue;
        bool coversOwner = false, coversOthers = false;
        uid_t uid = 0;
        if (IsEveryoneClassSid(ace.sid)) {
            coversOwner = coversOthers = true;
        } else if (isOwnerRights(ace.sid)) {
            coversOwner = true;
        } else if (ownerUidFor(ace.sid, uid)) {
            coversOwner = uid == objectOwner;
            coversOthers = !coversOwner;
        }
        const mode_t bits = bitsOf(ace.mask);
        const bool deny = ace.type == ACCESS_DENIED_ACE_TYPE;
        if (coversOwner) {
            if (deny)
                deniedOwner |= bits & ~decidedOwner;
            decidedOwner |= bits;
        }
        if (coversOthers) {
            if (deny)
                deniedOthers |= bits & ~decidedOthers;
            decidedOthers |= bits;
        }
    }
    return (deniedOwner << 6) | (deniedOthers << 3) | deniedOthers;
}

// What a folder passes down: open when others may write it. The folder is `folderFd` when that
// is open, else the folder of `objectPath`.
Grant parentGrant(int folderFd, const std::string& objectPath)
{
    struct stat st {};
    const int rc = folderFd >= 0 ? ::fstat(folderFd, &st) : ::stat(FolderOf(objectPath).c_str(), &st);
    if (rc == 0 && (st.st_mode & S_IWOTH))
        return Grant::Open;
    return Grant::Restricted;
}

// Inheritable entries (OI/CI) of a folder's list reach the objects created in it later, also by
// other accounts. Their nearest form is the folder's POSIX default ACL: new children take its
// owner, group and other bits in place of the creator's umask.
constexpr char kDefaultAclName[] = "system.posix_acl_default";

std::string defaultAclFor(mode_t bits)
{
    // The kernel's extended-attribute form: a version word, then (tag, permissions, id) entries.
    const std::uint16_t tags[3] = {0x01 /* user obj */, 0x04 /* group obj */, 0x20 /* other */};
    const std::uint16_t perms[3] = {static_cast<std::uint16_t>((bits >> 6) & 7), static_cast<std::uint16_t>((bits >> 3) & 7),
                                    static_cast<std::uint16_t>(bits & 7)};
    std::string out;
    auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (int i = 0; i < 3; ++i) {
        put(tags[i], 2);
        put(perms[i], 2);
        put(0xFFFFFFFFu, 4);
    }
    return out;
}

// The owner, group and other bits of a default ACL in the form defaultAclFor writes (the kernel
// keeps those three entries in that order); false for any other form.
bool bitsOfDefaultAcl(const std::string& value, mode_t& bits)
{
    if (value.size() != 4 + 3 * 8)
        return false;
    auto read = [&value](size_t at, int bytes) {
        std::uint32_t out = 0;
        for (int i = 0; i < bytes; ++i)
            out |= static_cast<std::uint32_t>(static_cast<unsigned char>(value[at + static_cast<size_t>(i)])) << (8 * i);
        return out;
    };
    if (read(0, 4) != 2)
        return false;
    const std::uint16_t tags[3] = {0x01, 0x04, 0x20};
    bits = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t at = 4 + static_cast<size_t>(i) * 8;
        if (read(at, 2) != tags[i] || read(at + 2, 2) > 7)
            return false;
        bits |= static_cast<mode_t>(read(at + 2, 2)) << (3 * (2 - i));
    }
    return true;
}

// A file system without ACLs keeps only the mode, as before.
DWORD defaultAclResult(int rc)
{
    if (rc == 0 || errno == ENODATA || errno == EOPNOTSUPP)
        return ERROR_SUCCESS;
    return ErrnoToWinError(errno);
}

DWORD setDefaultAcl(const std::string& self, const std::string& value)
{
    if (value.empty())
        return defaultAclResult(::removexattr(self.c_str(), kDefaultAclName));
    return defaultAclResult(::setxattr(self.c_str(), kDefaultAclName, value.data(), value.size(), 0));
}

// The default ACL of the folder at `path`; empty when it has none.
std::string defaultAclOf(const std::string& path)
{
    char buffer[512];
    const ssize_t n = ::getxattr(path.c_str(), kDefaultAclName, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// An inheriting folder passes on what its parent passes on.
std::string parentDefaultAcl(int folderFd, const std::string& objectPath)
{
    return defaultAclOf(folderFd >= 0 ? "/proc/self/fd/" + std::to_string(folderFd) : FolderOf(objectPath));
}

std::string inheritableAcl(const ACL& dacl)
{
    ACL inheritable;
    for (const ACE& ace : dacl.entries)
        if (ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))
            inheritable.entries.push_back(ace);
    if (inheritable.entries.empty())
        return std::string();
    mode_t bits = modeFor(grantOf(inheritable, true, false), 0, true) & ~deniedBits(inheritable, 0) & 0777;
    // Whoever may read a folder passed down may enter it; files are created without execute.
    bits |= (bits & 0444) >> 2;
    return defaultAclFor(bits);
}

// Reads the owner part of a kept text that is still valid for the object.
bool keptOwner(const std::string& fdPath, std::string& owner)
{
    SecurityDescriptor sd;
    if (GetNamedSecurityInfoW(Utf8ToUtf16(fdPath), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sd) != ERROR_SUCCESS)
        return false;
    owner = sd.owner;
    return sd.hasOwner;
}

void keep(const std::string& fdPath, const struct stat& st, const std::string& sddl)
{
    std::string store;
    if (!KeptSecurityLocation(fdPath, store))
        return;
    // Every user may keep the texts of the objects they own in the shared folder that root made;
    // the reader trusts a text only from root or the object's owner.
    if (SharedMachineFolder("security").empty())
        return;
    char head[64];
    std::snprintf(head, sizeof head, "uid=%u mode=%o\n", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
    ReplaceFileAtomically(store, head + sddl + "\n", 0644);
}

void forget(const std::string& fdPath)
{
    std::string store;
    if (KeptSecurityLocation(fdPath, store))
        ::unlink(store.c_str());
}

// Whether the object's kept list lets the calling account rewrite it (WRITE_DAC, which GENERIC_ALL
// and FILE_ALL_ACCESS hold): the first entry that names the right for an account that covers the
// caller decides.
bool keptDaclLetsCallerWriteIt(const SecurityDescriptor& kept)
{
    SecurityDescriptorPtr parsed;
    if (!kept.hasDacl || !ConvertStringSecurityDescriptorToSecurityDescriptorW(Utf8ToUtf16("D:" + kept.dacl),
                                                                             SDDL_REVISION_1, parsed))
        return false;
    for (const ACE& ace : parsed->dacl.entries) {
        if (!(ace.mask & (RIGHT_GENERIC_ALL | kWriteDacRight)))
            continue;
        uid_t uid = 0;
        if (!IsEveryoneClassSid(ace.sid) && !(UidForSid(ace.sid, uid) && uid == ::geteuid()))
            continue;
        if (ace.type == ACCESS_DENIED_ACE_TYPE)
            return false;
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE)
            return true;
    }
    return false;
}

// On Windows whoever an object's list grants WRITE_DAC may set a new list; here only the owner may
// change the mode. An account that neither owns the object nor is root succeeds when its list
// grants it WRITE_DAC and the asked-for list is the one the object has: the same kept text, mode
// and passed-down entries (the refresh of an open folder). Anything else it may not apply.
bool refreshesAsDaclWriter(const std::string& self, const struct stat& st, mode_t mode, const std::string& defaultAcl,
                           bool inherits, const std::string& text)
{
    SecurityDescriptor kept;
    if (inherits || (mode & 07777) != (st.st_mode & 07777) ||
        GetNamedSecurityInfoW(Utf8ToUtf16(self), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              kept) != ERROR_SUCCESS ||
        !kept.hasOwner || "O:" + kept.owner + "D:" + kept.dacl != text || !keptDaclLetsCallerWriteIt(kept))
        return false;
    return !S_ISDIR(st.st_mode) || defaultAclOf(self) == defaultAcl;
}

// What an object that stood before takes from its parent when it inherits: no bit it does not
// have, and for a folder no more than it passed down before (a folder that passed nothing down
// keeps that, as one whose entries are of a form not read here keeps them).
std::string narrowedDefaultAcl(const std::string& current, const std::string& fromParent)
{
    mode_t now = 0;
    mode_t parent = 0;
    if (!bitsOfDefaultAcl(current, now) || !bitsOfDefaultAcl(fromParent, parent))
        return current;
    return defaultAclFor(now & parent);
}

// Applies to the object open as `fd` (an O_PATH or ordinary descriptor); its folder for the
// parent's inheritance is `folderFd`, or when that is -1 the folder that `objectPath` names.
// `noWider`: an inheriting DACL only narrows the object (see SetSecurityInfoOnExisting).
DWORD applyTo(int fd, int folderFd, const std::string& objectPath, DWORD information, const Sid* owner,
              const ACL* dacl, bool noWider = false)
{
    const bool setOwner = information & OWNER_SECURITY_INFORMATION;
    const bool setDacl = information & DACL_SECURITY_INFORMATION;
    const bool askProtected = information & PROTECTED_DACL_SECURITY_INFORMATION;
    const bool askUnprotected = information & UNPROTECTED_DACL_SECURITY_INFORMATION;
    if ((setOwner && !owner) || (setDacl && !dacl) || (askProtected && askUnprotected))
        return ERROR_INVALID_PARAMETER;

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return ErrnoToWinError(errno);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);

    uid_t newUid = st.st_uid;
    if (setOwner) {
        if (!ownerUidFor(*owner, newUid))
            return ERROR_INVALID_OWNER;
        if (newUid != st.st_uid && ::geteuid() != 0)
            return ERROR_INVALID_OWNER;
        if (newUid != st.st_uid && ::fchownat(fd, "", newUid, static_cast<gid_t>(-1), AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
            return ErrnoToWinError(errno);
    }
    // A link has no access list of its own to change.
    if (S_ISLNK(st.st_mode))
        return ERROR_SUCCESS;

    std::string ownerText;
    if (setOwner)
        ownerText = SddlSidText(*owner);
    else if (!keptOwner(self, ownerText))
        ownerText = SddlSidText(SidForUid(st.st_uid));

    if (!setDacl)
        return ERROR_SUCCESS;

    const bool isProtected = askProtected;
    const bool folder = S_ISDIR(st.st_mode);
    Grant grant = grantOf(*dacl, isProtected, S_ISREG(st.st_mode));
    const bool inherits = grant == Grant::Inherit;
    if (inherits)
        grant = parentGrant(folderFd, objectPath);
    // A socket has no read-only access: whoever may not write it may not connect to it.
    if (S_ISSOCK(st.st_mode) && grant != Grant::Open)
        grant = Grant::OwnerOnly;
    mode_t mode = modeFor(grant, st.st_mode, folder) & ~(inherits ? 0 : deniedBits(*dacl, st.st_uid));
    if (inherits && noWider)
        mode &= st.st_mode | ~static_cast<mode_t>(0777);
    const std::string text = "O:" + ownerText + "D:" + std::string(isProtected ? "P" : "") + AclToSddl(*dacl);
    if (::geteuid() != 0 && ::geteuid() != st.st_uid)
        return refreshesAsDaclWriter(self, st, mode, folder ? inheritableAcl(*dacl) : std::string(), inherits, text)
                   ? ERROR_SUCCESS
                   : ERROR_ACCESS_DENIED;
    // Applied even when the mode stays the same: the change is what tells an owner (or root) from
    // another account, which may not set an access list at all.
    if (::chmod(self.c_str(), mode & 07777) != 0)
        return ErrnoToWinError(errno);
    if (folder) {
        std::string passedDown = inherits ? parentDefaultAcl(folderFd, objectPath) : inheritableAcl(*dacl);
        if (inherits && noWider)
            passedDown = narrowedDefaultAcl(defaultAclOf(self), passedDown);
        const DWORD aclResult = setDefaultAcl(self, passedDown);
        if (aclResult != ERROR_SUCCESS)
            return aclResult;
    }
    if (::fstat(fd, &st) != 0)
        return ErrnoToWinError(errno);
    if (inherits)
        forget(self);
    else
        keep(self, st, text);
    return ERROR_SUCCESS;
}

} // namespace

DWORD SetNamedSecurityInfoW(const std::u16string& objectName, SE_OBJECT_TYPE objectType, DWORD securityInformation,
                            const Sid* owner, const Sid*, const ACL* dacl, const ACL*)
{
    if (objectType != SE_FILE_OBJECT && objectType != SE_KERNEL_OBJECT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return ERROR_NOT_SUPPORTED;
    }
    const std::string path = SecurityObjectPath(objectName);
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return SetLastErrorFromErrno();
    const DWORD result = applyTo(fd, -1, path, securityInformation, owner, dacl);
    ::close(fd);
    SetLastError(result);
    return result;
}

DWORD SetSecurityInfo(const FileHandle& handle, SE_OBJECT_TYPE objectType, DWORD securityInformation,
                      const Sid* owner, const Sid*, const ACL* dacl, const ACL*)
{
    if (objectType != SE_FILE_OBJECT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return ERROR_NOT_SUPPORTED;
    }
    if (!handle.valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR_INVALID_HANDLE;
    }
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(handle.fd());
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    const DWORD result = applyTo(handle.fd(), -1, path, securityInformation, owner, dacl);
    SetLastError(result);
    return result;
}

DWORD SetSecurityInfoByDescriptor(int fd, int folderFd, DWORD securityInformation, const Sid* owner, const ACL* dacl)
{
    const DWORD result = fd < 0 || folderFd < 0 ? ERROR_INVALID_HANDLE
                                                : applyTo(fd, folderFd, std::string(), securityInformation, owner, dacl);
    SetLastError(result);
    return result;
}

DWORD SetSecurityInfoOnExisting(int fd, int folderFd, DWORD securityInformation, const Sid* owner, const ACL* dacl)
{
    const DWORD result = fd < 0 || folderFd < 0
                             ? ERROR_INVALID_HANDLE
                             : applyTo(fd, folderFd, std::string(), securityInformation, owner, dacl, true);
    SetLastError(result);
    return result;
}

} // namespace oslayer
