// The permission commands: the core ini file's owner and access list, and the access lists of
// the known settings files.
//
// Both change files in folders that ordinary accounts may write. So each file is opened without
// following a link, must be a regular file with one name, and is changed through that
// descriptor: a link or a second hard link planted at its name never hands another file to the
// service. Root changes a settings file with its own rights only when it is root's own machine
// file in the product's shared data folder; any other settings file is changed with the
// requester's rights and only when it is the requester's own, so that no account gets another
// account's file, or one of root's, opened or handed over.

#include "services/escalation/CommandProcessorInner.h"
#include "services/escalation/CommandProcessorWin.h"

#include "services/escalation/CommandError.h"
#include "services/escalation/KnownFile.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/AccessEntries.h"
#include "oslayer/ConfinedPath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Impersonation.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/Sid.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Escalation {

namespace {

oslayer::DWORD openError(int err)
{
    return err == ELOOP ? oslayer::ERROR_CANT_RESOLVE_FILENAME : oslayer::ErrnoToWinError(err);
}

// Opens `name` in `folder` as the one regular file that the name stands for. An existing file is
// opened for its attributes only (O_PATH): its content is never read, a FIFO never waits, and an
// owner who took its own read and write bits away can still have them back.
oslayer::DWORD openSingleFile(int folder, const std::string& name, oslayer::UniqueFd& file, bool create = false)
{
    oslayer::UniqueFd opened(::openat(folder, name.c_str(),
                                      (create ? O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK : O_PATH) | O_NOFOLLOW |
                                          O_CLOEXEC,
                                      0644));
    if (!opened.isValid())
        return openError(errno);
    struct stat st {};
    if (::fstat(opened.get(), &st) != 0)
        return oslayer::ErrnoToWinError(errno);
    if (S_ISLNK(st.st_mode))
        return oslayer::ERROR_CANT_RESOLVE_FILENAME;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return oslayer::ERROR_ACCESS_DENIED;
    file = std::move(opened);
    return oslayer::ERROR_SUCCESS;
}

// The access list that the file has now, read through its descriptor.
bool currentDacl(int fd, oslayer::ACL& dacl, bool& isProtected)
{
    oslayer::SecurityDescriptor current;
    const std::u16string self = u"/proc/self/fd/" + QString::number(fd).toStdU16String();
    if (oslayer::GetNamedSecurityInfoW(self, oslayer::SE_FILE_OBJECT, oslayer::DACL_SECURITY_INFORMATION, current) !=
        oslayer::ERROR_SUCCESS)
        return false;
    oslayer::SecurityDescriptorPtr descriptor;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            u"D:" + QString::fromStdString(current.dacl).toStdU16String(), oslayer::SDDL_REVISION_1, descriptor))
        return false;
    dacl = descriptor->dacl;
    isProtected = descriptor->daclProtected;
    return true;
}

oslayer::EXPLICIT_ACCESS_W fullAccessFor(const oslayer::Sid& sid)
{
    oslayer::EXPLICIT_ACCESS_W entry;
    entry.grfAccessPermissions = oslayer::RIGHT_GENERIC_ALL;
    entry.grfAccessMode = oslayer::SET_ACCESS;
    entry.grfInheritance = oslayer::SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = oslayer::TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = oslayer::TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.sid = sid;
    return entry;
}

// The machine-wide file: Users, and Everyone or (restricted) Authenticated Users, chosen once.
bool addUsersFullAccess(const oslayer::ACL& current, oslayer::ACL& result)
{
    static std::once_flag chosen;
    static QString secondTrustee;
    std::call_once(chosen, [] {
        secondTrustee = inner::restrictedAccessModeOn() ? QStringLiteral("S-1-5-11") : QStringLiteral("S-1-1-0");
    });
    oslayer::Sid users;
    oslayer::Sid second;
    if (!oslayer::ConvertStringSidToSidW(u"S-1-5-32-545", users) ||
        !oslayer::ConvertStringSidToSidW(secondTrustee.toStdU16String(), second))
        return false;
    return oslayer::SetEntriesInAclW({fullAccessFor(users), fullAccessFor(second)}, &current, result) ==
           oslayer::ERROR_SUCCESS;
}

// A user's files: full control for the account the request came from.
bool addCurrentUserFullAccess(const oslayer::ACL& current, oslayer::ACL& result, const oslayer::Sid& user)
{
    oslayer::EXPLICIT_ACCESS_W entry = fullAccessFor(user);
    entry.Trustee.TrusteeType = oslayer::TRUSTEE_IS_USER;
    return oslayer::SetEntriesInAclW({entry}, &current, result) == oslayer::ERROR_SUCCESS;
}

// The folder of the core ini and the file's name. The folder is the service's own, where its
// executable lies; only the file itself is opened without following links.
bool openCoreIniFolder(const QString& path, oslayer::UniqueFd& folder, std::string& name)
{
    const QFileInfo info(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    folder = oslayer::UniqueFd(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    name = QFile::encodeName(info.fileName()).toStdString();
    if (!folder.isValid())
        oslayer::SetLastErrorFromErrno();
    return folder.isValid();
}

// Where resetting a known file stopped, for the log and the message of that step.
enum class KnownFileStep { Open, List, Apply };
struct KnownFileOutcome {
    oslayer::DWORD error = oslayer::ERROR_SUCCESS;
    KnownFileStep step = KnownFileStep::Open;
};

// Whether `st` is a file of `owner` that the known file's entries may be merged into for the
// requester. One of root's must already be every account's to read: the machine file is shared
// data, and a private file of root's that an account renamed to its name in the open shared data
// folder is never opened to every account.
bool mayReset(const struct stat& st, uid_t owner)
{
    return st.st_uid == owner && (owner != 0 || (st.st_mode & S_IROTH));
}

// Merges the known file's entries into the access list of the file `folded`, with the rights of
// the thread that runs it (an impersonating one too: no logging). The file must be one `mayReset`
// takes, and when it is root's so must its folder be; ERROR_NOT_OWNER otherwise, before root opens
// anything that is not its own. `requester` is the account the entries of the current user stand
// for.
KnownFileOutcome resetKnownFile(int knownFile, const std::string& folded, uid_t requester, uid_t owner)
{
    KnownFileOutcome outcome;
    oslayer::UniqueFd folder;
    oslayer::UniqueFd file;
    std::string name;
    struct stat st {};
    outcome.error = oslayer::OpenParentNoFollow(folded, folder, name);
    if (outcome.error == oslayer::ERROR_SUCCESS && owner == 0 &&
        (::fstat(folder.get(), &st) != 0 || st.st_uid != 0 ||
         ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !mayReset(st, owner)))
        outcome.error = oslayer::ERROR_NOT_OWNER;
    if (outcome.error == oslayer::ERROR_SUCCESS)
        outcome.error = openSingleFile(folder.get(), name, file);
    if (outcome.error == oslayer::ERROR_SUCCESS && (::fstat(file.get(), &st) != 0 || !mayReset(st, owner)))
        outcome.error = oslayer::ERROR_NOT_OWNER;
    if (outcome.error != oslayer::ERROR_SUCCESS)
        return outcome;
    outcome.step = KnownFileStep::List;
    oslayer::ACL current;
    oslayer::ACL merged;
    bool isProtected = false;
    if (!currentDacl(file.get(), current, isProtected) ||
        !(knownFile == KnownFileMachine ? addUsersFullAccess(current, merged)
                                        : addCurrentUserFullAccess(current, merged, oslayer::SidForUid(requester)))) {
        outcome.error = oslayer::ERROR_INVALID_ACL;
        return outcome;
    }
    // The owner stays; the list stays protected from inheritance when it was.
    outcome.step = KnownFileStep::Apply;
    outcome.error = oslayer::SetSecurityInfoByDescriptor(
        file.get(), folder.get(),
        oslayer::DACL_SECURITY_INFORMATION | (isProtected ? oslayer::PROTECTED_DACL_SECURITY_INFORMATION : 0), nullptr,
        &merged);
    return outcome;
}

} // namespace

namespace inner {

bool setYarroCorePermissions(const QString& path)
{
    oslayer::UniqueFd folder;
    std::string name;
    oslayer::UniqueFd file;
    if (!openCoreIniFolder(path, folder, name))
        return false;
    if (const oslayer::DWORD opened = openSingleFile(folder.get(), name, file); opened != oslayer::ERROR_SUCCESS) {
        oslayer::SetLastError(opened);
        LOG_ERROR << "Unable to open YarroCore.ini without following links. Error: " << static_cast<int>(opened);
        return false;
    }
    // 1. The core ini steers where the programs connect and what they trust, so every account may
    // read it and the administrators alone change it; the open list of the product's other
    // folders would let any account steer them.
    oslayer::SecurityDescriptorPtr descriptor;
    const QString sddl = QString::fromLatin1(inner::restrictedAccessModeOn()
                                                 ? RestrictedAccessModeService::getSubfolderRestrictedDacl()
                                                 : RestrictedAccessModeService::getCoreIniUnrestrictedDacl());
    // 2.
    bool present = false;
    bool defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.toStdU16String(), oslayer::SDDL_REVISION_1,
                                                                       descriptor) ||
        !oslayer::GetSecurityDescriptorDacl(*descriptor, present, dacl, defaulted) || !dacl) {
        LOG_ERROR << "Failed to get Dacl from Security Descriptor. Error: " << static_cast<int>(oslayer::GetLastError());
        return false;
    }
    // 3.
    oslayer::Sid administrators;
    if (!oslayer::ConvertStringSidToSidW(u"S-1-5-32-544", administrators)) {
        LOG_ERROR << "ConvertStringSidToSid failed for Administrators. Error: "
                  << static_cast<int>(oslayer::GetLastError());
        return false;
    }
    // 4.
    const oslayer::DWORD result = oslayer::SetSecurityInfoByDescriptor(
        file.get(), folder.get(),
        oslayer::OWNER_SECURITY_INFORMATION | oslayer::DACL_SECURITY_INFORMATION |
            oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION,
        &administrators, dacl);
    if (result != oslayer::ERROR_SUCCESS) {
        oslayer::SetLastError(result);
        LOG_ERROR << "SetNamedSecurityInfo failed. Error: " << static_cast<int>(result);
        return false;
    }
    return true;
}

int setFilePermissions(int knownFile, const QString& path, uid_t requester, QString& message)
{
    // 1. No link on the way, one regular file with one name at the end: root's own machine file
    // with root's rights, anything else with the requester's.
    std::string folded;
    KnownFileOutcome outcome;
    outcome.error = oslayer::FoldConfinedPath(path.toStdString(), folded);
    const bool isFolded = outcome.error == oslayer::ERROR_SUCCESS;
    if (isFolded && knownFile == KnownFileMachine)
        outcome = resetKnownFile(knownFile, folded, requester, 0);
    if (isFolded && (knownFile != KnownFileMachine || outcome.error == oslayer::ERROR_NOT_OWNER)) {
        outcome = KnownFileOutcome();
        outcome.error = oslayer::RunImpersonating(requester, [&] {
            outcome = resetKnownFile(knownFile, folded, requester, requester);
            return outcome.error;
        });
    }
    const bool notOwn = outcome.error == oslayer::ERROR_NOT_OWNER;
    if (notOwn)
        outcome.error = oslayer::ERROR_ACCESS_DENIED;
    switch (outcome.step) {
    case KnownFileStep::Open:
        if (notOwn)
            LOG_ERROR << "Not changing [" << path << "] for the requester: it is neither the requester's own nor "
                         "the service's shared machine file.";
        LOG_ERROR << "Failed to create or open [" << path << "] in escalation service, error was: "
                  << static_cast<int>(outcome.error);
        message = QStringLiteral("CommandProcessorWin::setFilePermissions: Failed to create or open file.");
        break;
    // 2. and 3. A list that cannot be built is a failure of the command, not a success.
    case KnownFileStep::List:
        LOG_ERROR << "Failed to setup ACL in escalation service.";
        message = QStringLiteral("CommandProcessorWin::setFilePermissions: Failed to setup ACL.");
        break;
    // 4.
    case KnownFileStep::Apply:
        if (outcome.error != oslayer::ERROR_SUCCESS) {
            LOG_ERROR << "Failed to set ACL on [" << path << "] in escalation service, error was: "
                      << static_cast<int>(outcome.error);
            message = QStringLiteral("CommandProcessorWin::setFilePermissions: Failed to set ACL on known file.");
        }
        break;
    }
    // 5.
    return static_cast<int>(outcome.error);
}

} // namespace inner

QString knownFolderPath(const oslayer::KNOWNFOLDERID& folder, uid_t user)
{
    if (folder == oslayer::FOLDERID_ProgramData) {
        std::u16string path;
        if (oslayer::SHGetKnownFolderPath(folder, 0, nullptr, path) != oslayer::S_OK)
            return QString();
        return QDir(QString::fromStdU16String(path)).absolutePath();
    }
    const std::string path = oslayer::KnownFolderLocationOfUser(folder, user);
    return path.empty() ? QString() : QDir(QString::fromStdString(path)).absolutePath();
}

QString knownFilePath(int knownFile, uid_t user)
{
    QString folder;
    QString name = QStringLiteral("local.xml");
    switch (knownFile) {
    case KnownFileMachine:
        folder = knownFolderPath(oslayer::FOLDERID_ProgramData, user);
        break;
    case KnownFileWindowsAccount:
        folder = knownFolderPath(oslayer::FOLDERID_RoamingAppData, user);
        break;
    case KnownFilePerUser:
        folder = knownFolderPath(oslayer::FOLDERID_RoamingAppData, user);
        name = QStringLiteral("*local_*.xml");
        break;
    default:
        return QString();
    }
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("\\Velmar\\") + name;
}

int CommandProcessorWin::createYarroCore()
{
    // 1.
    const QString path = Services::PlatformService::yarrocoreIniFilename().replace(QLatin1Char('/'), QLatin1Char('\\'));
    // 2.
    oslayer::UniqueFd folder;
    std::string name;
    bool exists = false;
    if (openCoreIniFolder(path, folder, name)) {
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            LOG_EVENT << "Found existing YarroCore.ini [" << path << "]";
            exists = true;
        } else {
            oslayer::UniqueFd created;
            const oslayer::DWORD result = openSingleFile(folder.get(), name, created, true);
            exists = result == oslayer::ERROR_SUCCESS;
            oslayer::SetLastError(result);
        }
    }
    // 3.
    if (exists && inner::setYarroCorePermissions(path)) {
        LOG_EVENT << "Successfully created YarroCore.ini [" << path << "]";
        doSuccess();
        mResponseText += kNul;
        return 0;
    }
    mSystemError = static_cast<int>(oslayer::GetLastError());
    QString message;
    if (exists) {
        // 4.
        LOG_ERROR << "Failed to set YarroCore.ini permissions in escalation service, error was: " << mSystemError;
        message = QStringLiteral("CommandProcessorWin::createYarroCore: Failed to set YarroCore.ini permissions.");
    } else {
        // 5.
        LOG_ERROR << "Failed to create YarroCore.ini in escalation service, error was: " << mSystemError;
        message = QStringLiteral("CommandProcessorWin::createYarroCore: Failed to create YarroCore.ini.");
    }
    // 6.
    doError(kCommandErrorCommandFailed, message, true);
    mResponseText += kNul;
    return kCommandErrorCommandFailed;
}

int CommandProcessorWin::setFilePermissions()
{
    // 1.
    if (mArguments.size() < 2)
        return 0;
    // 2.
    const int knownFile = mArguments.at(1).toInt();
    const uid_t owner = requester().uid;
    const QString pattern = knownFilePath(knownFile, owner);
    // 3.
    if (pattern.isEmpty()) {
        LOG_ERROR << "Failed to recognize file [" << knownFile << "] in escalation service";
        doError(kCommandErrorInvalidCommand,
                QStringLiteral("CommandProcessorWin::setFilePermissions: Failed to recognize known file."), false);
        mResponseText += kNul;
        return kCommandErrorInvalidCommand;
    }
    // 4. The pattern is in the Windows form; the folder is listed in this system's. A profile's
    // folder is listed with the requester's rights: what it names when it is a link to another
    // account's folder is not for the requester to learn.
    const QString local = QString(pattern).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int split = local.lastIndexOf(QLatin1Char('/'));
    const QDir folder(local.left(split));
    QFileInfoList entries;
    const auto list = [&] {
        entries = folder.entryInfoList(QStringList {local.mid(split + 1)});
        return oslayer::ERROR_SUCCESS;
    };
    if (knownFile == KnownFileMachine)
        list();
    else
        oslayer::RunImpersonating(owner, list);
    // 5.
    bool failed = false;
    for (const QFileInfo& entry : entries) {
        QString message;
        const int error = inner::setFilePermissions(knownFile, entry.absoluteFilePath(), owner, message);
        if (error != 0) {
            failed = true;
            mSystemError = error;
            doError(kCommandErrorCommandFailed, message, true);
        }
    }
    // 6.
    if (!failed)
        doSuccess();
    // 7. Ended by its NUL as every other command's reply, so that a caller that reads up to it
    // does not wait for more.
    mResponseText += kNul;
    return mCommandError;
}

} // namespace Escalation
} // namespace Velmar
