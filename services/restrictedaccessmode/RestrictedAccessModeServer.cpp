#include "services/restrictedaccessmode/RestrictedAccessModeServer.h"

#include "services/log/Logger.h"
#include "services/restrictedaccessmode/MachineFolders.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/ConfinedPath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Files.h"
#include "oslayer/Impersonation.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/NativePath.h"
#include "oslayer/Pipes.h"
#include "oslayer/Privileges.h"
#include "oslayer/Registry.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/Token.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using oslayer::DWORD;

const char16_t kAdministrators[] = u"S-1-5-32-544";
const char16_t kPipeName[] = u"\\\\.\\pipe\\VelmarClientService";
constexpr size_t kValueNameChars = 255;
constexpr DWORD kValueDataBytes = 1024;

QString text(const std::u16string& value) { return QString::fromStdU16String(value); }

// The flags of a DACL change: an empty ACL keeps what the parent passes down, any other
// replaces it.
DWORD daclFlags(const oslayer::ACL* acl, const oslayer::Sid* owner)
{
    DWORD flags = oslayer::DACL_SECURITY_INFORMATION;
    if (owner)
        flags |= oslayer::OWNER_SECURITY_INFORMATION;
    flags |= (acl && acl->entries.empty()) ? oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION
                                           : oslayer::PROTECTED_DACL_SECURITY_INFORMATION;
    return flags;
}

bool knownFolder(int csidl, const char* displayName, std::u16string& path, bool logging)
{
    if (oslayer::SHGetFolderPathW(csidl, path) == oslayer::S_OK)
        return true;
    if (logging)
        LOG_ERROR << "Failed to get \"" << displayName << "\" path";
    return false;
}

// Opens a file of a folder that users may be able to write without letting the name lead
// elsewhere: no final link is followed, and only a regular file with one name is accepted, so
// that what is secured and written is the file itself and not another one it stands for.
oslayer::FileHandle openOwnFile(const std::u16string& path, DWORD access, DWORD disposition)
{
    oslayer::FileHandle file = oslayer::CreateFileW(path, access, 0, disposition,
                                                    oslayer::FILE_ATTRIBUTE_NORMAL | oslayer::FILE_FLAG_OPEN_REPARSE_POINT);
    if (!file)
        return file;
    oslayer::BY_HANDLE_FILE_INFORMATION information;
    if (!oslayer::GetFileInformationByHandle(file, information) || !information.isRegularFile ||
        information.nNumberOfLinks != 1) {
        file.Close();
        oslayer::SetLastError(oslayer::ERROR_ACCESS_DENIED);
    }
    return file;
}

bool SetPrivilege(const oslayer::TokenHandle& token, const char16_t* name, bool enable, bool logging)
{
    oslayer::LUID luid;
    if (!oslayer::LookupPrivilegeValueW(std::u16string(), name, luid)) {
        if (logging)
            LOG_ERROR << "LookupPrivilegeValue error: " << oslayer::GetLastError();
        return false;
    }
    if (!oslayer::AdjustTokenPrivileges(token, false, luid, enable ? oslayer::SE_PRIVILEGE_ENABLED : 0)) {
        if (logging)
            LOG_ERROR << "AdjustTokenPrivileges error: " << oslayer::GetLastError();
        return false;
    }
    if (oslayer::GetLastError() == oslayer::ERROR_NOT_ALL_ASSIGNED) {
        if (logging)
            LOG_ERROR << "The token does not have the specified privilege";
        return false;
    }
    return true;
}

// The flag file's own access list, set through its descriptor (an entry of the folder open as
// `folder`).
bool setPermissionsOnFile(int file, int folder, const oslayer::Sid* owner, const char* sddl, bool logging)
{
    oslayer::SecurityDescriptorPtr descriptor;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(QString::fromLatin1(sddl).toStdU16String(),
                                                                       oslayer::SDDL_REVISION_1, descriptor)) {
        if (logging)
            LOG_ERROR << "Failed to create security descriptor. Error: " << oslayer::GetLastError();
        return false;
    }
    bool present = false, defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    if (!oslayer::GetSecurityDescriptorDacl(*descriptor, present, dacl, defaulted) || !present) {
        if (logging)
            LOG_ERROR << "Failed to get Dacl from Security Descriptor. Error: " << oslayer::GetLastError();
        return false;
    }
    const DWORD error = oslayer::SetSecurityInfoByDescriptor(
        file, folder, oslayer::OWNER_SECURITY_INFORMATION | oslayer::DACL_SECURITY_INFORMATION, owner, dacl);
    if (error != oslayer::ERROR_SUCCESS) {
        if (logging)
            LOG_ERROR << "Failed to set Dacl. Error: " << error;
        oslayer::SetLastError(error);
        return false;
    }
    return true;
}

bool setPermissionsOnYarroCore(const oslayer::ACL* acl, const oslayer::Sid* owner, bool logging)
{
    std::u16string folder;
    if (!knownFolder(oslayer::CSIDL_PROGRAM_FILESX86, "Program Files (x86)", folder, logging))
        return false;
    const std::u16string path = folder + u"\\Velmar\\YarroCore.ini";
    // Created empty when missing.
    oslayer::FileHandle file = openOwnFile(path, oslayer::GENERIC_ALL | oslayer::WRITE_DAC, oslayer::OPEN_ALWAYS);
    if (!file) {
        if (logging)
            LOG_ERROR << "Failed to open/create YarroCore.ini file at: " << text(path)
                      << ". Error: " << oslayer::GetLastError();
        return false;
    }
    const DWORD error =
        oslayer::SetSecurityInfo(file, oslayer::SE_FILE_OBJECT, daclFlags(acl, owner), owner, nullptr, acl, nullptr);
    if (error != oslayer::ERROR_SUCCESS) {
        if (logging)
            LOG_ERROR << "Failed to set Dacl on YarroCore.ini file. Error: " << error;
        return false;
    }
    return true;
}

// The log folders keep their own access lists: "…/Velmar/Logs" as whole path components.
bool isLogFolderPath(const std::string& path)
{
    static const std::string logs = "/Velmar/Logs";
    for (size_t at = path.find(logs); at != std::string::npos; at = path.find(logs, at + 1)) {
        const size_t after = at + logs.size();
        if (after == path.size() || path[after] == '/')
            return true;
    }
    return false;
}

// A descriptor closed with the object.
class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }

private:
    int mFd;
};

// Walks a tree that other accounts may be able to change while it runs: every folder is opened
// relative to its parent's descriptor without following a link and read through that
// descriptor, and every entry is changed through a descriptor of its own, so that no name is
// resolved twice and a folder swapped for a link is reset as the link and never entered. Share
// modes play no part: a file that someone holds open is reset like any other. With `onlyOwner`,
// an entry of another account is left as it stands and never entered; without it, an entry that
// root did not make keeps its owner and is only narrowed by what its folder passes down, never
// widened (a private folder that an account keeps in a shared one stays private): root never
// takes over what another account wrote, so it never passes for the administrators'. The walk may run with
// another account's rights (Impersonation.h): it keeps its messages, which the caller logs once it
// is back (flush).
class TreeReset {
public:
    static constexpr uid_t kAnyOwner = static_cast<uid_t>(-1);

    TreeReset(const oslayer::Sid* owner, bool logging, uid_t onlyOwner = kAnyOwner)
        : mOwner(owner), mLogging(logging), mOnlyOwner(onlyOwner)
    {
        oslayer::InitializeAcl(mEmpty, oslayer::ACL_REVISION);
    }

    // Depth first below the folder open as `folder` (`shown` names it in messages): every entry
    // drops its explicit entries and inherits from its folder. False at the first entry that
    // cannot be reset.
    bool below(int folder, const std::string& shown)
    {
        const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            if (listing >= 0)
                ::close(listing);
            return reported(oslayer::ErrnoToWinError(errno), QString::fromStdString(shown));
        }
        bool ok = true;
        while (ok) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            ok = this->entry(folder, shown, entry->d_name);
        }
        ::closedir(dir);
        return ok;
    }

    // Logs what the walk had to say, in its order.
    void flush()
    {
        for (const auto& message : mMessages)
            VELMAR_LOG(message.first) << message.second;
        mMessages.clear();
    }

private:
    bool entry(int folder, const std::string& shown, const std::string& name)
    {
        const std::string path = shown + "/" + name;
        // The flag file keeps its own access list, and so do the log folders.
        if (name.empty() || name == "." || name == ".." || name == "RestrictedAccessMode" || isLogFolderPath(path))
            return true;
        const QString text = QString::fromStdString(path);
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true; // gone meanwhile
        if (S_ISDIR(st.st_mode)) {
            Fd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.valid())
                return enter(child.get(), folder, path, text);
            if (errno == ENOENT)
                return true;
            if (errno != ELOOP && errno != ENOTDIR)
                return reported(oslayer::ErrnoToWinError(errno), text);
            // Swapped for something else since it was looked at: handled as what it is now.
        }
        Fd object(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!object.valid())
            return errno == ENOENT ? true : reported(oslayer::ErrnoToWinError(errno), text);
        if (::fstat(object.get(), &st) != 0)
            return reported(oslayer::ErrnoToWinError(errno), text);
        if (!ownEntry(st))
            return true;
        if (S_ISLNK(st.st_mode)) {
            // A link is reset itself and never entered: what it leads to may lie outside the tree.
            struct stat target {};
            if (::fstatat(folder, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode))
                note(Velmar::Services::LogEvent, QStringLiteral("The directory: ") + text + QStringLiteral(" is a junction link"));
            return reset(object.get(), folder, st, text);
        }
        if (S_ISDIR(st.st_mode)) {
            // A link became a folder again: entered only through a descriptor opened as one.
            Fd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid())
                return errno == ENOENT ? true : reported(oslayer::ErrnoToWinError(errno), text);
            return enter(child.get(), folder, path, text);
        }
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            // Another name of a file elsewhere: this name goes, the file is not touched.
            ::unlinkat(folder, name.c_str(), 0);
            note(Velmar::Services::LogEvent,
                 QStringLiteral("The file: ") + text + QStringLiteral(" is a hardlink and has been deleted."));
            return true;
        }
        return reset(object.get(), folder, st, text);
    }

    // A folder open as `child`: reset and walked, unless it is another account's.
    bool enter(int child, int folder, const std::string& path, const QString& text)
    {
        struct stat st {};
        if (::fstat(child, &st) != 0)
            return reported(oslayer::ErrnoToWinError(errno), text);
        if (!ownEntry(st))
            return true;
        return reset(child, folder, st, text) && below(child, path);
    }

    bool ownEntry(const struct stat& st) const { return mOnlyOwner == kAnyOwner || st.st_uid == mOnlyOwner; }

    bool reset(int object, int folder, const struct stat& st, const QString& text)
    {
        const bool othersEntry = mOnlyOwner == kAnyOwner && st.st_uid != 0;
        const DWORD error = othersEntry
            ? oslayer::SetSecurityInfoOnExisting(object, folder, resetFlags(nullptr), nullptr, &mEmpty)
            : oslayer::SetSecurityInfoByDescriptor(object, folder, resetFlags(mOwner), mOwner, &mEmpty);
        return reported(error, text);
    }

    static DWORD resetFlags(const oslayer::Sid* owner)
    {
        return oslayer::DACL_SECURITY_INFORMATION | oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION |
            (owner ? oslayer::OWNER_SECURITY_INFORMATION : 0);
    }

    bool reported(DWORD error, const QString& path)
    {
        if (error == oslayer::ERROR_SUCCESS)
            return true;
        if (mLogging)
            note(Velmar::Services::LogError, QStringLiteral("SetNamedSecurityInfo failed to reset permissions for ") +
                                                 path + QStringLiteral(" - Error: ") + QString::number(error));
        return false;
    }

    void note(Velmar::Services::LogMsgType level, const QString& text) { mMessages.emplace_back(level, text); }

    const oslayer::Sid* mOwner;
    const bool mLogging;
    const uid_t mOnlyOwner;
    oslayer::ACL mEmpty;
    std::vector<std::pair<Velmar::Services::LogMsgType, QString>> mMessages;
};

bool setPermissionsOnPath(const oslayer::ACL* acl, const oslayer::Sid* owner, const std::u16string& path,
                          bool recursive, bool logging)
{
    // 1. One level.
    if (oslayer::GetFileAttributesW(path) == oslayer::INVALID_FILE_ATTRIBUTES)
        oslayer::CreateDirectoryW(path);
    // 2. Through the folder's own descriptor, opened without following a link at its name, which
    // is also what the walk reads; a link there is changed itself and never entered.
    const std::string native = oslayer::ToNativePath(path);
    Fd parent(::open(oslayer::FolderOf(native).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    Fd folder(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const DWORD error = parent.valid() && folder.valid()
        ? oslayer::SetSecurityInfoByDescriptor(folder.get(), parent.get(), daclFlags(acl, owner), owner, acl)
        : oslayer::SetNamedSecurityInfoW(path, oslayer::SE_FILE_OBJECT, daclFlags(acl, owner), owner, nullptr, acl,
                                         nullptr);
    if (error != oslayer::ERROR_SUCCESS) {
        if (logging)
            LOG_ERROR << "SetNamedSecurityInfo Failed for " << text(path) << " - Error: " << error;
        return false;
    }
    // 3. to 5.
    if (!recursive || !folder.valid())
        return true;
    TreeReset walk(owner, logging);
    const bool walked = walk.below(folder.get(), native);
    walk.flush();
    return walked;
}

// A registered game folder, folded and confined: reached from its drive folder without following
// any link, never created, and its tree walked as setPermissionsOnPath walks one. Any account may
// have had it listed, so root does there only what the folder's owner could do itself: a folder of
// another account is changed with that account's rights and keeps its owner, and in any case only
// the owner's entries below it are changed, never another account's.
bool setPermissionsOnConfinedFolder(const oslayer::ACL* acl, const oslayer::Sid* owner, const std::string& folded,
                                    bool logging)
{
    oslayer::UniqueFd parent;
    std::string name;
    DWORD error = oslayer::OpenParentNoFollow(folded, parent, name);
    Fd folder(error == oslayer::ERROR_SUCCESS
                  ? ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                  : -1);
    struct stat st {};
    if (error == oslayer::ERROR_SUCCESS && (!folder.valid() || ::fstat(folder.get(), &st) != 0))
        error = oslayer::ErrnoToWinError(errno);
    const uid_t folderOwner = st.st_uid;
    const oslayer::Sid* newOwner = folderOwner == 0 ? owner : nullptr;
    TreeReset walk(newOwner, logging, folderOwner);
    bool walked = false;
    if (error == oslayer::ERROR_SUCCESS) {
        const DWORD changed = oslayer::RunImpersonating(folderOwner, [&] {
            const DWORD set = oslayer::SetSecurityInfoByDescriptor(folder.get(), parent.get(), daclFlags(acl, newOwner),
                                                                   newOwner, acl);
            if (set == oslayer::ERROR_SUCCESS)
                walked = walk.below(folder.get(), folded);
            return set;
        });
        error = changed;
    }
    if (error != oslayer::ERROR_SUCCESS) {
        if (logging)
            LOG_ERROR << "SetNamedSecurityInfo Failed for " << QString::fromStdString(folded) << " - Error: " << error;
        return false;
    }
    walk.flush();
    return walked;
}

bool setSecurityDescriptorForPipe(const oslayer::SECURITY_DESCRIPTOR& descriptor, bool logging)
{
    // The open connection holds the server's socket while its access list changes.
    oslayer::PipeClient pipe = oslayer::OpenPipeClientW(kPipeName, oslayer::GENERIC_WRITE | oslayer::WRITE_DAC);
    if (!pipe.isValid()) {
        const DWORD error = oslayer::GetLastError();
        if (error == oslayer::ERROR_FILE_NOT_FOUND) {
            if (logging)
                LOG_DEBUG << "Escalation service is not running, no need to set Pipe ACL.";
            return true;
        }
        if (logging)
            LOG_ERROR << "Failed to get Handler of Named Pipe return INVALID_HANDLE_VALUE. Error: " << error;
        return false;
    }
    // The pipe folder is shared: a socket that another account bound under the service's name is
    // not the service, and its access list is that account's business.
    if (oslayer::CheckPipeServerAccount(pipe.fd(), 0) != oslayer::ERROR_SUCCESS) {
        if (logging)
            LOG_DEBUG << "Escalation service is not running, no need to set Pipe ACL.";
        return true;
    }
    bool present = false, defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    if (!oslayer::GetSecurityDescriptorDacl(descriptor, present, dacl, defaulted) || !present) {
        if (logging)
            LOG_ERROR << "Failed to get Dacl from Security Descriptor. Error: " << oslayer::GetLastError();
        return false;
    }
    const DWORD error = oslayer::SetNamedSecurityInfoW(kPipeName, oslayer::SE_KERNEL_OBJECT,
                                                       oslayer::DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    if (error != oslayer::ERROR_SUCCESS) {
        if (logging)
            LOG_ERROR << "SetSecurityInfo failed. Error: " << error;
        return false;
    }
    return true;
}

bool descriptorFrom(const char* sddl, oslayer::SecurityDescriptorPtr& descriptor, bool logging)
{
    if (oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(QString::fromLatin1(sddl).toStdU16String(),
                                                                      oslayer::SDDL_REVISION_1, descriptor))
        return true;
    if (logging)
        LOG_ERROR << "Failed to create security descriptor. Error: " << oslayer::GetLastError();
    return false;
}

bool administrators(oslayer::Sid& sid, bool logging)
{
    if (oslayer::ConvertStringSidToSidW(kAdministrators, sid))
        return true;
    if (logging)
        LOG_ERROR << "ConvertStringSidToSid failed for ADMINISTRATOR_GROUPS. Error: " << oslayer::GetLastError();
    return false;
}

// Opens the process token and enables the take-ownership privilege on it.
bool takeOwnershipPrivilege(bool logging)
{
    oslayer::TokenHandle token;
    if (!oslayer::OpenProcessToken(oslayer::GetCurrentProcess(), oslayer::TOKEN_ADJUST_PRIVILEGES, token)) {
        if (logging)
            LOG_ERROR << "Failed to get token for current process. Error: " << oslayer::GetLastError();
        return false;
    }
    if (!SetPrivilege(token, u"SeTakeOwnershipPrivilege", true, logging)) {
        if (logging)
            LOG_ERROR << "Failed to set TAKE_OWNERSHIP privilege to token. Error: " << oslayer::GetLastError();
        return false;
    }
    return true;
}

bool folderStep(const oslayer::ACL* acl, const oslayer::Sid* owner, const std::u16string& path, bool recursive,
                bool logging)
{
    if (setPermissionsOnPath(acl, owner, path, recursive, logging))
        return true;
    if (logging)
        LOG_ERROR << "Failed to set permissions for " << text(path);
    return false;
}

bool yarroCoreStep(const oslayer::ACL* acl, const oslayer::Sid* owner, bool logging)
{
    if (setPermissionsOnYarroCore(acl, owner, logging))
        return true;
    if (logging)
        LOG_ERROR << "Failed to set ACL for YarroCore.ini file";
    return false;
}

bool pipeStep(const char* sddl, bool logging)
{
    oslayer::SecurityDescriptorPtr descriptor;
    if (!descriptorFrom(sddl, descriptor, logging))
        return false;
    if (setSecurityDescriptorForPipe(*descriptor, logging))
        return true;
    if (logging)
        LOG_ERROR << "Failed to set ACL for EscalationService pipe";
    return false;
}

} // namespace

RestrictedAccessModeServer::RestrictedAccessModeServer() = default;
RestrictedAccessModeServer::~RestrictedAccessModeServer() = default;

bool RestrictedAccessModeServer::enableRestrictedAccessMode()
{
    const bool logging = isLogging();
    // 1. to 3.
    std::u16string programFiles, programData;
    oslayer::Sid admins;
    if (!knownFolder(oslayer::CSIDL_PROGRAM_FILESX86, "Program Files (x86)", programFiles, logging) ||
        !knownFolder(oslayer::CSIDL_COMMON_APPDATA, "ProgramData", programData, logging) ||
        !administrators(admins, logging))
        return false;
    // 4. and 5.
    if (!takeOwnershipPrivilege(logging))
        return false;
    // 6. and 7. The core ini and the game library keep only what their folders pass down.
    oslayer::ACL empty;
    oslayer::InitializeAcl(empty, oslayer::ACL_REVISION);
    if (!yarroCoreStep(&empty, &admins, logging) ||
        !folderStep(&empty, &admins, programFiles + u"\\Velmar Games", true, logging))
        return false;
    // 8. The access list of Program Files (x86) itself.
    oslayer::SecurityDescriptor programFilesSecurity;
    const DWORD error = oslayer::GetNamedSecurityInfoW(programFiles, oslayer::SE_FILE_OBJECT,
                                                       oslayer::DACL_SECURITY_INFORMATION, programFilesSecurity);
    oslayer::SecurityDescriptorPtr copy;
    if (error != oslayer::ERROR_SUCCESS ||
        !oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            QString::fromStdString("D:" + programFilesSecurity.dacl).toStdU16String(), oslayer::SDDL_REVISION_1, copy)) {
        if (logging)
            LOG_ERROR << "Failed to get \"Program Files (x86)\" security information. Error: "
                      << (error != oslayer::ERROR_SUCCESS ? error : oslayer::GetLastError());
        return false;
    }
    // 9. Not fatal.
    if (!setGameFolderPermissions(&copy->dacl, &admins) && logging)
        LOG_ERROR << "Failed to set permissions for a game installation folder";
    // 10. to 12.
    if (!folderStep(&copy->dacl, &admins, programData + u"\\Orvessa", true, logging) ||
        !folderStep(&copy->dacl, &admins, programData + u"\\Velmar", true, logging) ||
        !pipeStep(RestrictedAccessModeService::getPipeRestrictedDacl(), logging))
        return false;
    // 13.
    setRestrictedAccessModeString(sRestrictedAccessModeSettingEnabledValue);
    if (!saveRestrictedAccessModeFile()) {
        if (logging)
            LOG_ERROR << "Failed to save the RestrictedAccessMode file";
        return false;
    }
    return true;
}

bool RestrictedAccessModeServer::disableRestrictedAccessMode()
{
    const bool logging = isLogging();
    // 1. to 3.
    std::u16string programFiles, programData;
    oslayer::SecurityDescriptorPtr open;
    if (!knownFolder(oslayer::CSIDL_PROGRAM_FILESX86, "Program Files (x86)", programFiles, logging) ||
        !knownFolder(oslayer::CSIDL_COMMON_APPDATA, "ProgramData", programData, logging) ||
        !descriptorFrom(RestrictedAccessModeService::getSubfolderUnrestrictedDacl(), open, logging))
        return false;
    // 4.
    if (!takeOwnershipPrivilege(logging))
        return false;
    // 5.
    bool present = false, defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    if (!oslayer::GetSecurityDescriptorDacl(*open, present, dacl, defaulted) || !present) {
        if (logging)
            LOG_ERROR << "Failed to get Dacl from Security Descriptor. Error: " << oslayer::GetLastError();
        return false;
    }
    // 6. and 7. No owner is written on the way back. The core ini lies in the install folder,
    // which root alone may change, and steers where the programs connect: it does not take the
    // open list, only every account's read.
    oslayer::SecurityDescriptorPtr coreIni;
    bool coreIniPresent = false;
    const oslayer::ACL* coreIniDacl = nullptr;
    if (!descriptorFrom(RestrictedAccessModeService::getCoreIniUnrestrictedDacl(), coreIni, logging))
        return false;
    if (!oslayer::GetSecurityDescriptorDacl(*coreIni, coreIniPresent, coreIniDacl, defaulted) || !coreIniPresent) {
        if (logging)
            LOG_ERROR << "Failed to get Dacl from Security Descriptor. Error: " << oslayer::GetLastError();
        return false;
    }
    if (!yarroCoreStep(coreIniDacl, nullptr, logging) ||
        !folderStep(dacl, nullptr, programFiles + u"\\Velmar Games", false, logging))
        return false;
    // 8. Not fatal.
    if (!setGameFolderPermissions(dacl, nullptr) && logging)
        LOG_ERROR << "Failed to set permissions for a game installation folder";
    // 9. and 10.
    if (!folderStep(dacl, nullptr, programData + u"\\Orvessa", false, logging) ||
        !folderStep(dacl, nullptr, programData + u"\\Velmar", false, logging) ||
        !pipeStep(RestrictedAccessModeService::getPipeUnrestrictedDacl(), logging))
        return false;
    // 11.
    setRestrictedAccessModeString(sRestrictedAccessModeSettingDisabledValue);
    if (!saveRestrictedAccessModeFile()) {
        if (logging)
            LOG_ERROR << "Failed to save the RestrictedAccessMode file";
        return false;
    }
    return true;
}

bool RestrictedAccessModeServer::saveRestrictedAccessModeFile()
{
    const bool logging = isLogging();
    // 1.
    const std::u16string path = flagFilePath();
    if (path.empty())
        return false;
    // 2. A new file beside the name, made through the folder's descriptor and renamed over
    // whatever stands there (a link, a FIFO, a file that another account holds open), which is
    // never opened or written through. The folder itself is reached without a link at its name.
    const std::string native = oslayer::ToNativePath(path);
    const std::string name = native.substr(native.rfind('/') + 1);
    Fd folder(::open(oslayer::FolderOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    oslayer::UniqueFd file;
    std::string temporary;
    const DWORD created = folder.valid() ? oslayer::CreateTemporaryFileAt(folder.get(), name, file, temporary)
                                         : oslayer::ErrnoToWinError(errno);
    if (created != oslayer::ERROR_SUCCESS) {
        if (logging)
            LOG_ERROR << "Failed to create Restricted Access Mode file. Error: " << created;
        return false;
    }
    // Until it is in place the new file goes again at any failure.
    bool placed = false;
    struct Temporary {
        int folder;
        const std::string& name;
        const bool& placed;
        ~Temporary()
        {
            if (!placed)
                ::unlinkat(folder, name.c_str(), 0);
        }
    } temporaryFile {folder.get(), temporary, placed};
    // 3.
    oslayer::Sid admins;
    if (!administrators(admins, logging))
        return false;
    // 4.
    if (!setPermissionsOnFile(file.get(), folder.get(), &admins,
                              RestrictedAccessModeService::getRestrictedAccessModeFileRestrictedDacl(), logging)) {
        if (logging)
            LOG_ERROR << "Failed to set Dacl on restricted access mode file. Error: " << oslayer::GetLastError();
        return false;
    }
    // 5. One write.
    const std::string content =
        std::string(sRestrictedAccessModeSettingName) + "=" + getRestrictedAccessModeString();
    ssize_t written = 0;
    do
        written = ::write(file.get(), content.data(), content.size());
    while (written < 0 && errno == EINTR);
    if (written < 0) {
        if (logging)
            LOG_ERROR << "Failed to write data to restricted access mode file - Error: "
                      << oslayer::ErrnoToWinError(errno);
        return false;
    }
    if (static_cast<size_t>(written) < content.size()) {
        if (logging)
            LOG_ERROR << "Failed to write all data to restricted access mode file";
        return false;
    }
    // 6. In place of whatever stood at the name.
    if (::fsync(file.get()) != 0 || ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        if (logging)
            LOG_ERROR << "Failed to create Restricted Access Mode file. Error: " << oslayer::ErrnoToWinError(errno);
        return false;
    }
    placed = true;
    ::fsync(folder.get());
    return true;
}

bool RestrictedAccessModeServer::setGameFolderPermissions(const oslayer::ACL* acl, const oslayer::Sid* owner)
{
    const bool logging = isLogging();
    // 1.
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, MachineFolders::kGameFoldersKey, 0, oslayer::KEY_READ, key) !=
        oslayer::ERROR_SUCCESS) {
        if (logging)
            LOG_WARNING << "Unable to load list of installed games from registry. No games installed?";
        return false;
    }
    // 2.
    DWORD values = 0;
    oslayer::RegQueryInfoKeyW(key, nullptr, nullptr, &values, nullptr, nullptr);
    bool success = true;
    // 3.
    for (DWORD index = 0; index < values; ++index) {
        std::u16string name;
        char16_t data[kValueDataBytes / sizeof(char16_t)];
        std::memset(data, 0, sizeof data);
        DWORD size = sizeof data;
        DWORD type = 0;
        // A name or folder longer than the buffers is skipped, as the system's enumeration does.
        if (oslayer::RegEnumValueW(key, index, name, &type, data, &size) != oslayer::ERROR_SUCCESS ||
            name.size() >= kValueNameChars)
            continue;
        const QString path = MachineFolders::gameFolderOfValue(data, size / sizeof(char16_t));
        // Only a folder below the machine's drives, reached without a link and apart from the
        // Windows, install and system folders and the profiles: a value names nothing else for
        // root to open.
        std::string folded;
        if (MachineFolders::confineGameFolder(path, folded) != MachineFolders::Refusal::None)
            continue;
        if (success)
            success = setPermissionsOnConfinedFolder(acl, owner, folded, logging);
        if (!success && logging)
            LOG_WARNING << "Changing game folder permissions, success is false. Current path: " << path;
    }
    // 4.
    oslayer::RegCloseKey(key);
    return success;
}
