#include "ThinSetup/util/InstallFolder.h"

#include "oslayer/ConfinedPath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/Sid.h"

#include "services/log/Logger.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Velmar {
namespace ThinSetup {

namespace {

ThinSetupError refused(const QString& path, const QString& why)
{
    ThinSetupError error(ThinSetupError::kCreateDirectoryFailed);
    THINSETUP_ERROR_CONTEXT(&error) << "Install folder is neither below the program files folder nor a new folder "
                                       "of the requesting account: "
                                    << path << " ; " << why;
    return error;
}

bool sameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Walks the ".." chain the kernel finds now (not any name) from the folder open as `folder`, named
// `shown`, up to the folder `top`. `below` tells whether `folder` lies strictly below `top`. The
// result is the first folder on the way, `top` included, that is not root's or that group or
// others may write; empty when there is none. Another account could have put anything into such a
// folder, or swap what root puts there.
QString walkUpTo(int folder, const struct stat& top, QString shown, bool& below)
{
    below = false;
    QString changeable;
    oslayer::UniqueFd current(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!current.isValid() || ::fstat(current.get(), &st) != 0)
        return shown;
    for (bool first = true;; first = false) {
        if (changeable.isEmpty() && (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
            changeable = shown;
        if (sameObject(st, top)) {
            below = !first;
            return changeable;
        }
        oslayer::UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat upSt {};
        if (!up.isValid() || ::fstat(up.get(), &upSt) != 0 || sameObject(upSt, st))
            return changeable.isEmpty() ? shown : changeable; // "/" reached: `top` was not above
        current = std::move(up);
        st = upSt;
        shown = shown.left(std::max(shown.lastIndexOf(QLatin1Char('/')), 1));
    }
}

// The names in the folder open as `folder` ("." and ".." left out), in the order it lists them.
std::vector<QByteArray> namesIn(int folder)
{
    std::vector<QByteArray> names;
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return names;
    while (const dirent* item = ::readdir(listing)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            names.emplace_back(item->d_name);
    }
    ::closedir(listing);
    return names;
}

ThinSetupError resetError(oslayer::DWORD code, const QString& shown)
{
    ThinSetupError error(ThinSetupError::kSetFileFolderPermissionsError);
    error.code = static_cast<qint32>(code);
    THINSETUP_ERROR_CONTEXT(&error) << "Unable to set permissions for Velmar application folder: " << shown << " ; "
                                    << error.code;
    return error;
}

class Reset {
public:
    Reset() { oslayer::InitializeAcl(mEmpty, oslayer::ACL_REVISION); }

    bool prepared() { return oslayer::ConvertStringSidToSidW(u"S-1-5-32-544", mAdministrators); }

    ThinSetupError object(int fd, int folder, const QString& shown) const
    {
        const oslayer::DWORD result = oslayer::SetSecurityInfoByDescriptor(
            fd, folder,
            oslayer::OWNER_SECURITY_INFORMATION | oslayer::DACL_SECURITY_INFORMATION |
                oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION,
            &mAdministrators, &mEmpty);
        return result == oslayer::ERROR_SUCCESS ? ThinSetupError(ThinSetupError::kNoError) : resetError(result, shown);
    }

    // Every entry below the folder open as `folder`, depth first.
    ThinSetupError below(int folder, const QString& shown) const
    {
        DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing)
            return resetError(oslayer::ERROR_ACCESS_DENIED, shown);
        ThinSetupError error = ThinSetupError::kNoError;
        while (const dirent* item = ::readdir(listing)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            error = entry(folder, name, shown + QLatin1Char('/') + QFile::decodeName(name.c_str()));
            if (!error.isNoError())
                break;
        }
        ::closedir(listing);
        return error;
    }

private:
    ThinSetupError entry(int folder, const std::string& name, const QString& shown) const
    {
        oslayer::UniqueFd object(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!object.isValid() || ::fstat(object.get(), &st) != 0)
            return errno == ENOENT ? ThinSetupError(ThinSetupError::kNoError)
                                   : resetError(static_cast<oslayer::DWORD>(errno), shown);
        // Root takes over only what root made: an entry of another account's is never made root's.
        if (st.st_uid != ::geteuid()) {
            LOG_WARNING << "Not taken over, another account's: " << shown;
            return resetError(oslayer::ERROR_ACCESS_DENIED, shown);
        }
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            LOG_WARNING << "Left as it is, another name of a file elsewhere: " << shown;
            return ThinSetupError::kNoError;
        }
        if (!S_ISDIR(st.st_mode))
            return this->object(object.get(), folder, shown);
        oslayer::UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat innerSt {};
        if (!inner.isValid() || ::fstat(inner.get(), &innerSt) != 0 || !sameObject(innerSt, st))
            return resetError(oslayer::ERROR_ACCESS_DENIED, shown);
        ThinSetupError error = this->object(inner.get(), folder, shown);
        return error.isNoError() ? below(inner.get(), shown) : error;
    }

    oslayer::ACL mEmpty;
    oslayer::Sid mAdministrators;
};

} // namespace

ThinSetupError InstallFolder::open(const QString& path, uid_t requester, bool registered)
{
    mPath = path;
    mFolder.reset();
    mParent.reset();
    mMadeNow = false;
    mSubFolders.clear();
    mListings.clear();
    const QString cleaned = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(cleaned) || cleaned == QLatin1String("/"))
        return refused(path, "not an absolute folder");

    oslayer::UniqueFd deepest, above;
    std::vector<std::string> missing;
    oslayer::DWORD walked = oslayer::OpenDeepestFolderNoFollow(QFile::encodeName(cleaned).toStdString(), deepest,
                                                               above, missing);
    if (walked != oslayer::ERROR_SUCCESS)
        return refused(path, walked == oslayer::ERROR_CANT_RESOLVE_FILENAME ? "a link on the way" : "not a folder");

    // The program-files folder by the same walk: a link on its way makes it no anchor at all.
    oslayer::UniqueFd programFiles, programFilesParent;
    std::vector<std::string> programFilesMissing;
    struct stat programFilesSt {};
    const QString programFilesText =
        QDir::cleanPath(QString::fromStdString(oslayer::KnownFolderPath(oslayer::CSIDL_PROGRAM_FILESX86)));
    const bool anchored =
        oslayer::OpenDeepestFolderNoFollow(QFile::encodeName(programFilesText).toStdString(), programFiles,
                                           programFilesParent, programFilesMissing) ==
            oslayer::ERROR_SUCCESS &&
        programFilesMissing.empty() && ::fstat(programFiles.get(), &programFilesSt) == 0;
    struct stat deepestSt {};
    if (::fstat(deepest.get(), &deepestSt) != 0)
        return refused(path, std::strerror(errno));
    // The deepest standing folder, named as it stands, and the one walk up from it to the
    // program-files folder.
    QString standing = cleaned;
    for (size_t i = 0; i < missing.size(); ++i)
        standing = standing.left(standing.lastIndexOf(QLatin1Char('/')));
    bool below = false;
    const QString changeable = anchored ? walkUpTo(deepest.get(), programFilesSt, standing, below) : QString();
    const bool belowProgramFiles = anchored && (below || (sameObject(deepestSt, programFilesSt) && !missing.empty()));

    if (belowProgramFiles) {
        // The game library is no install folder, nor anything in it: the service makes its game
        // folders, open to every account, on any account's request.
        const QString below = cleaned.mid(programFilesText.size() + 1).section(QLatin1Char('/'), 0, 0);
        if (cleaned.startsWith(programFilesText + QLatin1Char('/')) &&
            below.compare(QLatin1String("Velmar Games"), Qt::CaseInsensitive) == 0)
            return refused(path, "the game library");
        // The folder and every folder above it up to the program-files folder, the ones that stand.
        if (!changeable.isEmpty())
            return refused(path, QStringLiteral("a folder on the way that another account can change: ") + changeable);
        for (const std::string& name : missing) {
            if (::mkdirat(deepest.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                return refused(path, std::strerror(errno));
            oslayer::UniqueFd next(::openat(deepest.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.isValid())
                return refused(path, "a link on the way");
            above = std::move(deepest);
            deepest = std::move(next);
            mMadeNow = true;
        }
        mFolder = std::move(deepest);
        mParent = std::move(above);
        return ThinSetupError::kNoError;
    }

    if (requester == static_cast<uid_t>(-1))
        return refused(path, "no requesting account");
    if (missing.size() > 1)
        return refused(path, "its parent is missing");
    if (missing.empty()) {
        // Only the installed client's folder, made by root in the requester's folder before.
        struct stat parentSt {};
        if (!registered || !above.isValid() || ::fstat(above.get(), &parentSt) != 0 || parentSt.st_uid != requester
            || deepestSt.st_uid != 0)
            return refused(path, "an existing folder");
        mFolder = std::move(deepest);
        mParent = std::move(above);
        return ThinSetupError::kNoError;
    }
    if (deepestSt.st_uid != requester)
        return refused(path, "its parent is not the requesting account's");
    // Made root's own and closed to others at once; what is opened must be that very folder, not
    // one the parent's owner renamed into its place meanwhile (theirs, or one with content).
    const std::string& name = missing.front();
    if (::mkdirat(deepest.get(), name.c_str(), 0700) != 0)
        return refused(path, std::strerror(errno));
    oslayer::UniqueFd made(::openat(deepest.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat madeSt {};
    if (!made.isValid() || ::fstat(made.get(), &madeSt) != 0 || madeSt.st_uid != ::geteuid()
        || (madeSt.st_mode & 07777) != 0700)
        return refused(path, "the new folder was replaced");
    mFolder = std::move(made);
    mParent = std::move(deepest);
    mMadeNow = true;
    if (!entries().isEmpty()) {
        mFolder.reset();
        return refused(path, "the new folder was replaced");
    }
    return ThinSetupError::kNoError;
}

QStringList InstallFolder::entries() const
{
    QStringList names;
    for (const QByteArray& name : namesIn(mFolder.get()))
        names << QFile::decodeName(name);
    return names;
}

bool InstallFolder::held(int folderFd, const QByteArray& name)
{
    auto listing = mListings.find(folderFd);
    if (listing == mListings.end()) {
        const std::vector<QByteArray> names = namesIn(folderFd);
        listing = mListings.emplace(folderFd, QSet<QByteArray>(names.begin(), names.end())).first;
    }
    return listing->second.contains(name);
}

ThinSetupError InstallFolder::subFolder(const QString& relative, int& fd)
{
    if (relative.isEmpty()) {
        fd = mFolder.get();
        return ThinSetupError::kNoError;
    }
    auto found = mSubFolders.find(relative);
    if (found != mSubFolders.end()) {
        fd = found->second.get();
        return ThinSetupError::kNoError;
    }
    oslayer::UniqueFd made;
    const oslayer::DWORD result =
        oslayer::CreateBelowFolderNoFollow(mFolder.get(), QFile::encodeName(relative).toStdString(), true, made);
    if (result != oslayer::ERROR_SUCCESS) {
        ThinSetupError error(ThinSetupError::kCreateDirectoryFailed);
        error.code = static_cast<qint32>(result);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create update target folder: " << mPath + QLatin1Char('/') + relative << " ; " << error.code;
        return error;
    }
    fd = made.get();
    mSubFolders.emplace(relative, std::move(made));
    return ThinSetupError::kNoError;
}

ThinSetupError InstallFolder::restrictToAdministrators() const
{
    LOG_EVENT << "Set Velmar folder permissions";
    Reset reset;
    if (!reset.prepared())
        return resetError(oslayer::GetLastError(), mPath);
    ThinSetupError error = reset.object(mFolder.get(), mParent.get(), mPath);
    return error.isNoError() ? reset.below(mFolder.get(), mPath) : error;
}

void InstallFolder::syncFolders() const
{
    for (const auto& folder : mSubFolders)
        ::fsync(folder.second.get());
    ::fsync(mFolder.get());
}

} // namespace ThinSetup
} // namespace Velmar
