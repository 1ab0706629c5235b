// The file and folder commands: CreateDirectory, DeleteDirectory and DeleteFile.
//
// Paths come from unprivileged callers, so every one is folded and kept below the machine's
// drive folders, and the folders on the way are opened without following links: an account that
// can write a folder on the way cannot point the service anywhere else.
//
// Root acts on what a request names only inside the product's own folders (its install folder,
// its game library, its shared data folders); anywhere else a command acts with the requester's
// rights, so that no account gets through the service what it could not do itself. Inside them
// too, a folder of another account that stands on the way is passed, and changed, only with the
// requester's rights, and no folder that stands already is widened by what its parent passes
// down. Access texts are the product's own, and a folder is opened to every account only inside
// the game library, whose content every account's client shares.

#include "services/escalation/CommandProcessorInner.h"
#include "services/escalation/CommandProcessorWin.h"

#include "services/escalation/CommandError.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/restrictedaccessmode/MachineFolders.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/ConfinedPath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/FileAttributes.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Files.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/Impersonation.h"
#include "oslayer/NativePath.h"
#include "oslayer/Processes.h"
#include "oslayer/SetSecurityInfo.h"

#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Escalation {

namespace {

// The delete buffer holds the path and two NULs.
constexpr int kMaxDeletePathLength = 32765;
constexpr int kDeleteAttempts = 10;
constexpr unsigned long kRetryPauseMs = 250;

std::u16string wide(const QString& text)
{
    return text.toStdU16String();
}

QString slashesToBackslashes(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The access texts that the product sends for its folders: what the folder's parent passes down,
// and the game library's open list.
bool isProductAccessText(const QString& sddl)
{
    return sddl == QLatin1String(RestrictedAccessModeService::getSubfolderRestrictedDacl()) ||
           sddl == QLatin1String(RestrictedAccessModeService::getSubfolderUnrestrictedDacl());
}

bool opensToEveryone(const QString& sddl)
{
    return sddl == QLatin1String(RestrictedAccessModeService::getSubfolderUnrestrictedDacl());
}

// Marks the error of the access list's step in what createWithList returns (bit 29: a code of
// the application's own, never a Windows error), so that the caller can log which step failed.
constexpr oslayer::DWORD kListStepFailed = 0x20000000;

// Creates the folder chain and applies the list to the last folder, with the rights of the
// process that runs it (also in an impersonating child: no logging). A folder made now takes the
// list as it is; a folder that stood is never widened by what its parent passes down. With
// `onlyRoots`, root works only while every folder that stands on the way is root's: a folder of
// another account ends the walk with ERROR_NOT_OWNER before anything is made, and the caller does
// the work again with the requester's rights, so that root neither makes a folder inside another
// account's folder nor changes one for a caller. Nor does a caller's list change a folder of
// root's that stood (the product's folders root made keep the product's mode: another account
// narrowing the shared data folder would lock every other account's client out of it); such a
// folder is left as it is. 0, ERROR_ALREADY_EXISTS when the folder was there (and, without
// `onlyRoots`, got the list), the Windows error of the creation, or that of the list with
// kListStepFailed.
oslayer::DWORD createWithList(const std::string& folded, const oslayer::ACL* dacl, bool onlyRoots)
{
    oslayer::UniqueFd folder;
    oslayer::UniqueFd parent;
    const oslayer::DWORD made =
        oslayer::CreateFolderChainNoFollow(folded, folder, parent, onlyRoots ? 0 : static_cast<uid_t>(-1));
    if (made != oslayer::ERROR_SUCCESS && made != oslayer::ERROR_ALREADY_EXISTS)
        return made;
    if (made == oslayer::ERROR_ALREADY_EXISTS && onlyRoots)
        return made;
    const oslayer::DWORD information =
        oslayer::DACL_SECURITY_INFORMATION | (dacl->entries.empty() ? oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION
                                                                    : oslayer::PROTECTED_DACL_SECURITY_INFORMATION);
    const oslayer::DWORD applied =
        made == oslayer::ERROR_SUCCESS
            ? oslayer::SetSecurityInfoByDescriptor(folder.get(), parent.get(), information, nullptr, dacl)
            : oslayer::SetSecurityInfoOnExisting(folder.get(), parent.get(), information, nullptr, dacl);
    return applied != oslayer::ERROR_SUCCESS ? (applied | kListStepFailed) : made;
}

// The log of the access list's step, from what createWithList returned; the result without the
// step's mark.
int logListStep(oslayer::DWORD result)
{
    if (result == oslayer::ERROR_SUCCESS || result == oslayer::ERROR_ALREADY_EXISTS) {
        LOG_DEBUG << "Successfully changed DACL";
        return static_cast<int>(result);
    }
    if ((result & kListStepFailed) == 0)
        return static_cast<int>(result);
    const int error = static_cast<int>(result & ~kListStepFailed);
    LOG_ERROR << "SetNamedSecurityInfo failed: " << error;
    LOG_WARNING << "CommandProcessorWin::createDirectory: Folder exists but can't set requisite permissions for folder.";
    return error;
}

// Whether the account running this (an impersonating child) may remove `name` from the folder
// open as `folder`: it may write and enter the folder, and in a sticky folder it owns the entry
// or the folder.
oslayer::DWORD mayRemoveEntry(int folder, const std::string& name)
{
    struct stat dir {};
    struct stat entry {};
    if (::fstat(folder, &dir) != 0 || ::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return oslayer::ErrnoToWinError(errno);
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return oslayer::ERROR_ACCESS_DENIED;
    if ((dir.st_mode & S_ISVTX) && entry.st_uid != ::geteuid() && dir.st_uid != ::geteuid())
        return oslayer::ERROR_ACCESS_DENIED;
    return oslayer::ERROR_SUCCESS;
}

bool isLinkAt(int folder, const std::string& name)
{
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Removes the folder `folded` with everything below it, with the rights of the process that runs
// it (also in an impersonating child: no logging). The walk goes by descriptor from the drive
// folder down and never enters a link: one put in place of a folder meanwhile is removed as the
// link it is. 0 or the Windows error.
oslayer::DWORD removeFolderTree(const std::string& folded)
{
    oslayer::UniqueFd parent;
    std::string name;
    if (const oslayer::DWORD opened = oslayer::OpenParentNoFollow(folded, parent, name); opened != oslayer::ERROR_SUCCESS)
        return opened;
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return oslayer::ErrnoToWinError(errno);
    if (S_ISLNK(st.st_mode))
        return oslayer::ERROR_CANT_RESOLVE_FILENAME;
    if (!S_ISDIR(st.st_mode))
        return oslayer::ERROR_DIRECTORY;
    if (!oslayer::RemoveEntryNoFollowAt(parent.get(), name))
        return errno != 0 ? oslayer::ErrnoToWinError(errno) : oslayer::ERROR_ACCESS_DENIED;
    return oslayer::ERROR_SUCCESS;
}

// Whether `folded` lies in the install folder and does not exist yet. The product's flows ask the
// service there only for folders that stand (the folder of a file that must go); a new one, made
// root's for any account that asked, would take a name the next install may need. Only root
// makes entries there, so what the walk finds missing stays missing until root makes it.
bool isNewInInstallFolder(const std::string& folded)
{
    const std::string install = oslayer::KnownFolderLocation(oslayer::CSIDL_PROGRAM_FILESX86) + "/Velmar";
    if (!MachineFolders::within(folded, install))
        return false;
    oslayer::UniqueFd deepest;
    oslayer::UniqueFd above;
    std::vector<std::string> missing;
    return oslayer::OpenDeepestFolderNoFollow(folded, deepest, above, missing) != oslayer::ERROR_SUCCESS ||
           !missing.empty();
}

} // namespace

namespace inner {

bool restrictedAccessModeOn()
{
    const RestrictedAccessModeService* mode = RestrictedAccessModeService::instance();
    return mode && mode->getRestrictedAccessMode();
}

bool deletesForEveryAccount(const QString& folded)
{
    const std::string path = folded.toStdString();
    const std::string programs = oslayer::KnownFolderLocation(oslayer::CSIDL_PROGRAM_FILESX86);
    const std::string data = oslayer::KnownFolderLocation(oslayer::CSIDL_COMMON_APPDATA);
    for (const std::string& shared : {programs + "/Velmar Games", data + "/Velmar/SelfUpdate"})
        if (path != shared && MachineFolders::within(path, shared))
            return true;
    return false;
}

FolderOwner folderOwner(const QString& folded)
{
    const std::string path = folded.toStdString();
    const std::string programs = oslayer::KnownFolderLocation(oslayer::CSIDL_PROGRAM_FILESX86);
    const std::string data = oslayer::KnownFolderLocation(oslayer::CSIDL_COMMON_APPDATA);
    using MachineFolders::within;
    if (within(path, programs + "/Velmar Games"))
        return FolderOwner::SharedProduct;
    for (const std::string& own : {programs + "/Velmar", data + "/Velmar", data + "/Orvessa"})
        if (within(path, own))
            return FolderOwner::Product;
    return FolderOwner::Requester;
}

bool isAllowableDirectory(const QString& path, QString* foldedOut, bool lastMayBeLink)
{
    std::string folded;
    switch (MachineFolders::confine(path, folded, lastMayBeLink)) {
    case MachineFolders::Refusal::None:
        if (foldedOut)
            *foldedOut = QString::fromStdString(folded);
        return true;
    case MachineFolders::Refusal::OutsideDrives:
        LOG_ERROR << "Cannot modify items outside the machine's drives.";
        return false;
    case MachineFolders::Refusal::Link:
        LOG_ERROR << "Cannot modify items through a link.";
        return false;
    default:
        LOG_ERROR << "Cannot modify items within the Windows system folder.";
        return false;
    }
}

} // namespace inner

bool CommandProcessorWin::openFolderCommand(const FolderCommandTexts& texts, QString& path, QString& folded)
{
    // 1.
    if (mArguments.size() < 2) {
        doError(kCommandErrorInvalidCommand, QLatin1String(texts.invalidMessage), true);
        LOG_ERROR << texts.invalidLog;
        mResponseText += kNul;
        return false;
    }
    // 2. and 3.
    mArguments[1] = slashesToBackslashes(mArguments[1]);
    path = mArguments[1];
    if (!inner::isAllowableDirectory(path, &folded, texts.lastMayBeLink)) {
        LOG_ERROR << texts.disallowedLog;
        mSystemError = 0;
        doError(kCommandErrorCommandFailed, QLatin1String(texts.failureMessage), false);
        // Ended by its NUL as the command's other replies are: a caller that reads up to it gets
        // the refusal at once.
        mResponseText += kNul;
        return false;
    }
    return true;
}

int CommandProcessorWin::createDirectory()
{
    // 1. to 3.
    static const FolderCommandTexts texts {
        "CommandProcessorWin::CreateDirectory: Invalid command.",
        "Failed to create directory in escalation service, error was invalid command.",
        "CommandProcessorWin::createDirectory: Folder creation disallowed.",
        "CommandProcessorWin::CreateDirectory: Creation failure."};
    QString path;
    QString folded;
    if (!openFolderCommand(texts, path, folded))
        return mCommandError;
    // 4. Only the named folder gets the access list; parents made on the way keep the default. A
    // folder given no list takes what its parent passes down.
    const QString sddl =
        mArguments.size() >= 3 ? mArguments.at(2) : QString::fromLatin1(RestrictedAccessModeService::getSubfolderRestrictedDacl());
    const uid_t uid = requester().uid;
    const inner::FolderOwner owner = inner::folderOwner(folded);
    oslayer::SecurityDescriptorPtr descriptor;
    bool present = false;
    bool defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    int result = 0;
    if (!isProductAccessText(sddl)) {
        LOG_ERROR << "Refusing an access list that the product does not give its folders: " << sddl;
        result = static_cast<int>(oslayer::ERROR_INVALID_SECURITY_DESCR);
    } else if (opensToEveryone(sddl) && owner != inner::FolderOwner::SharedProduct && uid != 0) {
        LOG_ERROR << "Refusing to open " << path << " to every account: only the game library's folders are shared.";
        result = static_cast<int>(oslayer::ERROR_ACCESS_DENIED);
    } else if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), 1, descriptor)) {
        result = static_cast<int>(oslayer::ERROR_INVALID_SECURITY_DESCR);
    } else if (!oslayer::GetSecurityDescriptorDacl(*descriptor, present, dacl, defaulted) || !present || !dacl) {
        LOG_ERROR << "Failed to get Dacl from Security Descriptor";
        result = static_cast<int>(oslayer::ERROR_INVALID_SECURITY_DESCR);
    } else if (uid != 0 && isNewInInstallFolder(folded.toStdString())) {
        LOG_ERROR << "Refusing to make a new folder in the install folder for another account: " << path;
        result = static_cast<int>(oslayer::ERROR_ACCESS_DENIED);
    } else {
        // 5. Outside the product's folders the requester's own rights make the folder; inside
        // them root's, while the folders that stand on the way are root's.
        const std::string target = folded.toStdString();
        oslayer::DWORD outcome = owner == inner::FolderOwner::Requester && uid != 0
                                     ? oslayer::ERROR_NOT_OWNER
                                     : createWithList(target, dacl, uid != 0);
        const bool asRequester = outcome == oslayer::ERROR_NOT_OWNER;
        if (asRequester)
            outcome = oslayer::RunImpersonating(uid, [&target, dacl] { return createWithList(target, dacl, false); });
        if (!asRequester && uid != 0 && outcome == oslayer::ERROR_ALREADY_EXISTS)
            LOG_EVENT << "Keeping the access list of " << path << ": a folder that the service made for the product "
                      << "is not changed for another account.";
        else
            result = logListStep(outcome);
        if (asRequester && result != 0 && result != static_cast<int>(oslayer::ERROR_ALREADY_EXISTS))
            LOG_ERROR << "The requester may not create " << path << " or set its access: " << result;
    }
    if (result == static_cast<int>(oslayer::ERROR_ALREADY_EXISTS))
        result = 0;
    // 6. and 7.
    if (result != 0 && result != static_cast<int>(oslayer::ERROR_ALREADY_EXISTS)) {
        LOG_ERROR << "Failed to create directory or set permissions in escalation service, error was: " << result;
        mSystemError = result;
        doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::CreateDirectory: Creation failure."),
                true);
    } else {
        LOG_EVENT << "Successfully created directory [" << path << "]";
        doSuccess();
    }
    // 8.
    mResponseText += kNul;
    return mCommandError;
}

int CommandProcessorWin::deleteDirectory()
{
    // 1. to 3.
    static const FolderCommandTexts texts {
        "CommandProcessorWin::DeleteDirectory: Invalid command.",
        "Failed to delete directory in escalation service, error was invalid command.",
        "CommandProcessorWin::deleteDirectory: Folder deletion disallowed.",
        "CommandProcessorWin::deleteDirectory: Deletion failure."};
    QString path;
    QString folded;
    if (!openFolderCommand(texts, path, folded))
        return mCommandError;
    // 4. A path that would not fit the shell's buffer is refused rather than cut. Root removes
    // only below the product's shared folders; anything else goes with the requester's rights.
    int result = 0;
    const uid_t uid = requester().uid;
    const std::string target = folded.toStdString();
    if (path.size() > kMaxDeletePathLength) {
        result = static_cast<int>(oslayer::ERROR_FILENAME_EXCED_RANGE);
    } else if (uid == 0 || inner::deletesForEveryAccount(folded)) {
        result = static_cast<int>(removeFolderTree(target));
    } else {
        result = static_cast<int>(oslayer::RunImpersonating(uid, [&target] { return removeFolderTree(target); }));
        if (result != 0)
            LOG_ERROR << "The requester may not delete " << path << " ; " << result;
    }
    // 5.
    if (result != 0) {
        LOG_ERROR << "Failed to delete directory in escalation service, error was: " << result;
        mSystemError = result;
        doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::DeleteDirectory: Deletion failure."),
                true);
    } else {
        LOG_EVENT << "Successfully deleted directory [" << path << "]";
        doSuccess();
    }
    // 6.
    mResponseText += kNul;
    return mCommandError;
}

int CommandProcessorWin::deleteFile()
{
    // 1. to 3.
    static const FolderCommandTexts texts {
        "CommandProcessorWin::DeleteFile: Invalid command.",
        "Failed to delete file in escalation service, error was invalid command.",
        "CommandProcessorWin::deleteFile: File deletion disallowed.",
        "CommandProcessorWin::DeleteFile: Deletion failure.", true};
    QString path;
    QString folded;
    if (!openFolderCommand(texts, path, folded))
        return mCommandError;
    QStringList holders;
    oslayer::UniqueFd parent;
    std::string name;
    const oslayer::DWORD opened = oslayer::OpenParentNoFollow(folded.toStdString(), parent, name);
    if (opened != oslayer::ERROR_SUCCESS) {
        mSystemError = static_cast<int>(opened);
        LOG_ERROR << "Unable to obtain delete lock for file : " << path << " ; " << mSystemError;
        doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::DeleteFile: Deletion failure."), true);
    } else if (const oslayer::DWORD refused = mayDeleteFor(folded, parent.get(), name);
               refused != oslayer::ERROR_SUCCESS) {
        mSystemError = static_cast<int>(refused);
        LOG_ERROR << "The requester may not delete " << path << " ; " << mSystemError;
        doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::DeleteFile: Deletion failure."), true);
    } else if (isLinkAt(parent.get(), name)) {
        // A link is deleted as itself; what it names is never opened or changed.
        if (::unlinkat(parent.get(), name.c_str(), 0) == 0) {
            doSuccess();
        } else {
            mSystemError = static_cast<int>(oslayer::ErrnoToWinError(errno));
            LOG_ERROR << "File couldn't be deleted after being locked (?) : " << path << " ; " << mSystemError;
            doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::DeleteFile: Deletion failure."),
                    true);
        }
    } else {
        deleteFileBelow(path, folded, QString::fromStdString(oslayer::PathBelowDescriptor(parent.get(), name)),
                        holders);
    }
    // 6.
    for (const QString& holder : holders)
        mResponseText += holder + QLatin1Char('\n');
    mResponseText += kNul;
    LOG_DEBUG << "deleteFile - final response text: " << mResponseText;
    return mCommandError;
}

oslayer::DWORD CommandProcessorWin::mayDeleteFor(const QString& folded, int folder, const std::string& name)
{
    // Below the product's shared folders root deletes; elsewhere (the install folder, the
    // service's own files and every account's data included) only what the requester could.
    const uid_t uid = requester().uid;
    if (uid == 0 || inner::deletesForEveryAccount(folded))
        return oslayer::ERROR_SUCCESS;
    return oslayer::RunImpersonating(uid, [folder, &name] { return mayRemoveEntry(folder, name); });
}

void CommandProcessorWin::deleteFileBelow(const QString& path, const QString& folded, const QString& pinned,
                                          QStringList& holders)
{
    // 2. and 3.
    oslayer::FileHandle handle;
    const int error = getFileDeleteHandle(pinned, folded, handle, holders);
    if (error != 0) {
        LOG_ERROR << "Unable to obtain delete lock for file : " << path << " ; " << error;
        mSystemError = error;
        doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::DeleteFile: Deletion failure."), true);
    }
    // 4.
    if (!handle.valid()) {
        const int last = error != 0 ? error : static_cast<int>(oslayer::GetLastError());
        LOG_ERROR << "File couldn't be deleted, invalid handle (?) : " << path << " ; " << last;
        mSystemError = last;
        doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::DeleteFile: Deletion failure."), true);
        return;
    }
    // 5.
    if (oslayer::DeleteFileW(wide(pinned))) {
        doSuccess();
    } else {
        mSystemError = static_cast<int>(oslayer::GetLastError());
        LOG_ERROR << "File couldn't be deleted after being locked (?) : " << path << " ; " << mSystemError;
        doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::DeleteFile: Deletion failure."), true);
    }
    handle.Close();
}

int CommandProcessorWin::getFileDeleteHandle(const QString& path, const QString& holderPath,
                                             oslayer::FileHandle& handle, QStringList& holders)
{
    // 1. Clearing read-only never reaches what a link names.
    handle = oslayer::FileHandle();
    oslayer::SetFileAttributesW(wide(path), oslayer::FILE_ATTRIBUTE_NORMAL);
    int error = 0;
    QString lastFailedHolder;
    int attemptsLeft = kDeleteAttempts;
    bool searched = false;
    // 2.
    for (;;) {
        if (attemptsLeft == 0) {
            LOG_WARNING << "File couldn't be locked for deletion: " << path << " ; " << error << lastFailedHolder;
            return error;
        }
        --attemptsLeft;
        const int attempt = kDeleteAttempts - attemptsLeft;
        // A final link is refused and a FIFO never makes the open wait.
        handle = oslayer::CreateFileW(wide(path), oslayer::GENERIC_READ | oslayer::GENERIC_WRITE,
                                      oslayer::FILE_SHARE_DELETE, oslayer::OPEN_EXISTING,
                                      oslayer::FILE_ATTRIBUTE_NORMAL | oslayer::FILE_FLAG_OPEN_REPARSE_POINT);
        if (handle.valid())
            return error;
        error = static_cast<int>(oslayer::GetLastError());
        if (error != static_cast<int>(oslayer::ERROR_FILE_NOT_FOUND))
            LOG_ERROR << "File couldn't be locked for deletion: " << path << " ; " << error;
        switch (error) {
        case oslayer::ERROR_FILE_NOT_FOUND:
            return error;
        case oslayer::ERROR_ACCESS_DENIED:
        case oslayer::ERROR_SHARING_VIOLATION:
        case oslayer::ERROR_LOCK_VIOLATION:
            if (!searched)
                error = terminateFileHolders(holderPath, holders, lastFailedHolder);
            searched = true;
            LOG_WARNING << "Waiting and trying again. Attempt #" << attempt;
            QThread::msleep(kRetryPauseMs);
            break;
        case 54:
        case oslayer::ERROR_BUSY:
            lastFailedHolder.clear();
            LOG_WARNING << "Waiting and trying again. Attempt #" << attempt;
            QThread::msleep(kRetryPauseMs);
            break;
        default:
            lastFailedHolder.clear();
            attemptsLeft = 0;
            break;
        }
    }
}

int CommandProcessorWin::terminateFileHolders(const QString& path, QStringList& holders, QString& lastFailedHolder)
{
    // 3.1 The service's own search is the handle scan; the Restart Manager answers first otherwise.
    QList<EnvUtils::FileLockProcessInfo> found;
    bool answered = false;
    if (!processExecutionMode()) {
        QString rebootReason;
        QString summary;
        answered = EnvUtils::GetFileInUseDetails(path, rebootReason, summary, found);
    }
    if (!answered)
        answered = EnvUtils::GetFileInUseDetails(path, found);
    // 3.3
    if (!answered || found.isEmpty()) {
        LOG_WARNING << "GetFileInUseDetails failed.";
        return 0;
    }
    // 3.2
    int error = 0;
    for (const EnvUtils::FileLockProcessInfo& holder : found) {
        if (!holder.appName.isEmpty())
            holders << holder.appName;
        else if (!holder.processPath.isEmpty())
            holders << holder.processPath;
        if (holder.processId == static_cast<int>(::getpid())) {
            LOG_WARNING << "Unable to kill process: " << holder.processId << " ; Can't kill self.";
            error = 0;
            continue;
        }
        // A holder is ended only when the requester may end it, as TerminateProcess decides.
        if (!mayActOnProcess(static_cast<oslayer::DWORD>(holder.processId))) {
            LOG_ERROR << "Not ending process " << holder.processId << " that holds " << path
                      << ": the requester may not end it.";
            error = static_cast<int>(oslayer::ERROR_ACCESS_DENIED);
            lastFailedHolder = holder.toString();
            continue;
        }
        oslayer::ProcessHandle process =
            oslayer::OpenProcess(oslayer::PROCESS_TERMINATE, false, static_cast<oslayer::DWORD>(holder.processId));
        if (!process.isValid()) {
            error = static_cast<int>(oslayer::GetLastError());
            LOG_WARNING << "Unable to open process for termination: " << holder.processId << " ; " << error;
            break;
        }
        if (!oslayer::TerminateProcess(process, 0)) {
            error = static_cast<int>(oslayer::GetLastError());
            lastFailedHolder = holder.toString();
            break;
        }
        LOG_WARNING << "Sharing violation on file: " << path << " ; Killed process: " << holder.toString();
        error = 0;
    }
    return error;
}

} // namespace Escalation
} // namespace Velmar
