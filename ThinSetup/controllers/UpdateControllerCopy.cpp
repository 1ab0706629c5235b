// The elevated copy's file copy: the Staged folder's listed files into the install folder, and
// the shortcuts that the registration creates afterwards.
//
// Every account may write the Staged folder, and this step runs as the administrator, so nothing
// staged is trusted by its name: every file is read through real folders only, found to be what
// the maker vouches for before root writes a byte of it, copied under a temporary name beside its
// target and checked there again: every file and link by its digest in the list of the package's
// files that the maker signed (PackageFileList.h), and a program or library (any ELF file,
// whatever its name) by the maker's signature besides. That list names the package's version: it
// must be the version this copy installs. A copy acting for another account installs a release
// older than the one the maker's list already installed in the folder names only when the update
// service, asked by root itself, offers that release (releaseOffered): the requester names the
// version it asks for.
// The requester's own SHA-256 list (StagedFileList.h) is a second check, and the CRC map only a
// transfer check: the account that asks may not decide what root installs. The install folder is
// resolved once without following a link and reached only through its descriptor from then on
// (InstallFolder.h). Only when every file has passed, and is on disk, are the installed entries
// moved aside (all, or none and the old install stays as it was) and the copies renamed into
// place: a staged file that fails, or an installed one that cannot go, leaves the installed client
// whole, and a copy that is killed never leaves a cut file under a name the client loads.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/controllers/VelmarFolderController.h"
#include "ThinSetup/util/InstallFolder.h"
#include "ThinSetup/util/OrderedJobs.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/RequesterAccess.h"
#include "ThinSetup/util/SharedCrcMap.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/ThinSetupVersion.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "oslayer/ConfinedPath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "oslayer/NativePath.h"
#include "oslayer/RootVariable.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/Sync.h"
#include "oslayer/UniqueFd.h"
#include "services/crypto/CryptoService.h"
#include "services/crypto/Sha256Stream.h"
#include "services/downloader/CRCMap.h"
#include "services/log/Logger.h"
#include "services/selfupdate/PackageFileList.h"
#include "services/selfupdate/StagedFileList.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include <QCoreApplication>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace Velmar {
namespace ThinSetup {

using Downloader::CRCMap;

namespace {

constexpr oslayer::DWORD kCopyStartDelayMs = 1000;
constexpr size_t kCopyBufferBytes = 1 << 20;
const QString kCoreIni = QStringLiteral("YarroCore.ini");
const QString kTopLevelSkipped = QStringLiteral("winhttp.dll");
const QString kWebHelperProgram = QStringLiteral("VelmarWebHelperService.exe");

bool isProgram(const QString& relative)
{
    return relative.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

// The folders below a folder held open (`root`, -1 for one that could not be opened, with the
// errno of that), each opened once through real folders only and kept open, so that the files of
// a tree are each reached by one call below their folder. -1 with errno set for a folder that
// cannot be (ELOOP for a link on the way).
class FoldersBelow {
public:
    FoldersBelow(int root, int rootErrno) : mRoot(root), mRootErrno(rootErrno) {}

    // The folder `relative` ("/"-separated; empty: the root itself).
    int folder(const QString& relative)
    {
        if (relative.isEmpty()) {
            errno = mRootErrno;
            return mRoot;
        }
        auto known = mFolders.find(relative);
        if (known == mFolders.end()) {
            const int slash = relative.lastIndexOf(QLatin1Char('/'));
            const QString leaf = relative.mid(slash + 1);
            const int parent = folder(slash < 0 ? QString() : relative.left(slash));
            Opened opened;
            if (parent < 0) {
                opened.error = errno;
            } else if (leaf.isEmpty() || leaf == QLatin1String("..") || leaf == QLatin1String(".")) {
                opened.error = EACCES;
            } else {
                opened.fd = oslayer::UniqueFd(::openat(parent, QFile::encodeName(leaf).constData(),
                                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                opened.error = opened.fd.isValid() ? 0 : errno;
            }
            known = mFolders.emplace(relative, std::move(opened)).first;
        }
        errno = known->second.error;
        return known->second.fd.get();
    }

    // Whatever stands at `relative` below the root, looked at without following a link on the way
    // or at the end; false when nothing does.
    bool stat(const QString& relative, struct stat& st)
    {
        const int slash = relative.lastIndexOf(QLatin1Char('/'));
        const int in = folder(slash < 0 ? QString() : relative.left(slash));
        const QByteArray leaf = QFile::encodeName(relative.mid(slash + 1));
        return in >= 0 && !leaf.isEmpty() && ::fstatat(in, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

private:
    struct Opened {
        oslayer::UniqueFd fd;
        int error = 0;
    };

    int mRoot;
    int mRootErrno;
    std::map<QString, Opened> mFolders;
};

// Opens `name` in the folder open as `folder` for reading, only when it is a regular file; `st`
// gets what it is. -1 with errno set otherwise (ELOOP for a link).
oslayer::UniqueFd openRegularIn(int folder, const QByteArray& name, struct stat& st)
{
    if (name.isEmpty() || name == ".." || name == ".") {
        errno = EACCES;
        return oslayer::UniqueFd();
    }
    // Not blocking: a pipe put at the name must not hold the copy up. A regular file's reads do
    // not heed the flag, so it stays.
    oslayer::UniqueFd file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid() || ::fstat(file.get(), &st) != 0)
        return oslayer::UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = EACCES;
        return oslayer::UniqueFd();
    }
    return file;
}

bool isSignedByMaker(int fd)
{
    return Services::CryptoService::isValidYarroCertificate(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

ThinSetupError copyFailed(const QString& source, const QString& target, int err)
{
    ThinSetupError error(ThinSetupError::kFileCopyError);
    error.code = static_cast<qint32>(oslayer::ErrnoToWinError(err));
    THINSETUP_ERROR_CONTEXT(&error) << "File couldn't be copied: " << source << " Target: " << target << " ; "
                                    << error.code << " ; " << QString::fromLocal8Bit(std::strerror(err));
    return error;
}

// What a copy must find in the file it writes before the file takes its final name.
struct CopyCheck {
    bool checkCrc = false;
    quint32 crc = 0;
    QByteArray sha256; // hexadecimal; empty: not checked
    bool signedProgram = false;
    // The maker vouches for the copy: by `makerSha256`, its digest in the maker's signed list
    // (hexadecimal; empty when the list does not name it), and an ELF file by its signature too.
    bool makerVouched = false;
    QByteArray makerSha256;
};

// What the one pass over a file gives besides its copy: the bytes are read once, whatever is
// checked of them.
struct CopyDigest {
    quint32 crc = CRCMap::GetCRCInitialValue();
    qint64 size = 0;
    bool hashSha256 = false; // asked for before the pass
    QByteArray sha256; // hexadecimal, when asked for and the pass succeeded
    char head[4] = {};
    int headSize = 0; // of the first bytes kept in `head`
    // The bytes are not the ones the maker vouches for: found before root wrote any of them, or
    // once more of them came than the maker's; nothing of them is left in the install folder.
    bool unvouched = false;

    // Whether the bytes are an ELF file: a program, library or plug-in the loader takes, whatever
    // the file is called.
    bool elf() const { return headSize == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0; }
};

// The name a copy takes beside its target until it has passed its checks; a killed copy leaves only
// such a name.
QByteArray temporaryNameFor(const QByteArray& name)
{
    return QByteArrayLiteral(".") + name + QByteArrayLiteral(".velmarcopy");
}

// The name an installed entry takes while its replacement moves in, so that it can come back.
QByteArray asideNameFor(const QByteArray& name)
{
    return QByteArrayLiteral(".") + name + QByteArrayLiteral(".velmarold");
}

QByteArray leafName(const QString& relative)
{
    return QFile::encodeName(relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1));
}

QString folderPart(const QString& relative)
{
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

// An entry of a folder that is held open: reached through the folder's descriptor alone.
struct Place {
    int folder = -1;
    QByteArray name;
};

// The SHA-256 (hexadecimal) and the size of what the open regular file `source` holds from its
// start up to `limit` bytes (the size it had when it was opened: a file that grows meanwhile is
// not followed), read without moving its offset. 0, or the errno of the failing read.
int digestBytes(int source, qint64 limit, std::vector<char>& buffer, QByteArray& sha256, qint64& size)
{
    Services::Sha256Stream stream;
    size = 0;
    while (size < limit) {
        const size_t wanted = static_cast<size_t>(std::min<qint64>(limit - size, static_cast<qint64>(buffer.size())));
        const ssize_t got = ::pread(source, buffer.data(), wanted, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        stream.addData(buffer.data(), static_cast<size_t>(got));
        size += got;
    }
    sha256 = stream.result().toHex();
    return 0;
}

// Copies the open regular file `source` (`st` what fstat gave for it) to the temporary name
// `temporary` in `folder` (made afresh; `temporaryLeft`: a killed copy left the name), digesting
// the bytes on their way, and gives the copy the source's executable bit; `out` is left open on
// the copy for checks of what was written. The copy takes the source's bytes up to the size it
// had when it was opened; with a `vouchedSize` (not negative), exactly that many and no more: a
// source that holds more stops the copy before the first of them is written, and marks the digest
// unvouched. 0, or the errno of the failing step (no temporary file is left then, nor after an
// unvouched copy). Logs nothing and touches nothing shared, so several copies may run at once.
int copyBytes(int source, const struct stat& st, qint64 vouchedSize, const Place& temporary, bool temporaryLeft,
              std::vector<char>& buffer, oslayer::UniqueFd& out, CopyDigest& digest)
{
    // A name left by a copy that was killed is only ever a temporary file of ours (or a link put
    // there, which unlinkat removes without following).
    if (temporaryLeft)
        ::unlinkat(temporary.folder, temporary.name.constData(), 0);
    out = oslayer::UniqueFd(::openat(temporary.folder, temporary.name.constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.isValid())
        return errno;
    Services::Sha256Stream sha256;
    int failure = 0;
    // A regular file is read up to the size it had when it was opened: what its bytes must be is
    // checked on the copy, so a last read that finds the end would tell nothing more. Past the
    // maker's size one byte is read, which must be the end.
    const bool vouched = vouchedSize >= 0;
    const bool sized = vouched || S_ISREG(st.st_mode);
    const qint64 bound = vouched ? vouchedSize : static_cast<qint64>(st.st_size);
    while (!sized || digest.size < bound || vouched) {
        size_t wanted = buffer.size();
        if (sized)
            wanted = digest.size < bound ? static_cast<size_t>(std::min<qint64>(bound - digest.size, wanted)) : 1;
        const ssize_t got = ::read(source, buffer.data(), wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        if (got == 0)
            break;
        if (vouched && digest.size + got > bound) {
            digest.unvouched = true;
            break;
        }
        digest.crc = CRCMap::CalculateCRC(digest.crc, buffer.data(), static_cast<quint32>(got));
        for (ssize_t k = 0; k < got && digest.headSize < 4; ++k)
            digest.head[digest.headSize++] = buffer[static_cast<size_t>(k)];
        if (digest.hashSha256)
            sha256.addData(buffer.data(), static_cast<size_t>(got));
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                failure = put < 0 ? errno : EIO;
                break;
            }
            done += put;
        }
        if (failure)
            break;
        digest.size += got;
    }
    if (!failure && ::fchmod(out.get(), (st.st_mode & 0111) ? 0755 : 0644) != 0)
        failure = errno;
    // The copy's write-back starts now, beside the copies that follow, rather than all at once in
    // the one flush before the renames, which then finds little left to wait for.
    if (!failure && !digest.unvouched)
        ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (failure || digest.unvouched) {
        out.reset();
        ::unlinkat(temporary.folder, temporary.name.constData(), 0);
    } else if (digest.hashSha256) {
        digest.sha256 = sha256.result().toHex();
    }
    return failure;
}

// The release that the maker's list in the folder open as `folder` names; empty when it holds
// none (a new folder, or one that an older install filled).
QString listedRelease(int folder)
{
    QHash<QString, QByteArray> files;
    QString version;
    QString unread;
    return Services::PackageFileList::load(folder, files, version, unread) ? version : QString();
}

// Whether `release` is older than the `installed` one (none installed: not older).
bool olderRelease(const QString& release, const QString& installed)
{
    return !installed.isEmpty() && ThinSetupVersion(release) < ThinSetupVersion(installed);
}

// Whether the package whose maker's list names `packageVersion` may go into the install folder
// held open as `installFolder`, for a copy asked to install `version`: the release must be the
// one asked for, so that what the install then registers is the maker's word. Root's own run
// installs any such release. A copy acting for another account installs an older release than
// the one the folder's list names only when `offered`, the release that root itself learnt from
// the update service, is that release: the update service offers an older one when a user leaves
// the beta or a release is withdrawn, but the requester's word alone would let any account put
// every account back on an older release. False, with `why`, otherwise.
bool isInstallableRelease(int installFolder, const QString& packageVersion, const QString& version,
                          const QString& offered, QString& why)
{
    if (packageVersion != version) {
        why = QStringLiteral("The package is version %1, not the version to install: %2").arg(packageVersion, version);
        return false;
    }
    if (!actsForAnotherAccount())
        return true;
    const QString installed = listedRelease(installFolder);
    if (!olderRelease(packageVersion, installed))
        return true;
    if (offered == packageVersion) {
        LOG_EVENT << "Installing version " << packageVersion << ", older than the installed client's version "
                  << installed << ": the update service offers it.";
        return true;
    }
    why = QStringLiteral("The package's version %1 is older than the installed client's version %2, and ")
              .arg(packageVersion, installed)
        + (offered.isEmpty() ? QStringLiteral("the update service could not be asked which version is current")
                             : QStringLiteral("the update service offers version %1").arg(offered));
    return false;
}

// The refusal of a staged file that the maker's signed list does not hold, by its name or its bytes.
ThinSetupError notInMakersList(const QString& sourcePath)
{
    ThinSetupError error(ThinSetupError::kUpdateDataError);
    THINSETUP_ERROR_CONTEXT(&error) << "Staged file is not one the maker's list of the package holds: " << sourcePath;
    return error;
}

// Judges a copy made by copyBytes (`failure` its result) against `check`: kFileCopyError,
// kUpdateDataError (SHA-256, CRC, or bytes the maker does not vouch for) or kInvalidCodeSignature;
// a copy that fails leaves no temporary file.
ThinSetupError checkCopy(int failure, const oslayer::UniqueFd& out, const CopyDigest& digest, const CopyCheck& check,
                         const QString& sourcePath, const QString& target, const Place& temporary)
{
    if (failure)
        return copyFailed(sourcePath, target, failure);
    if (digest.unvouched)
        return notInMakersList(sourcePath);
    // The bytes now in root's own copy are what the trusted list states, or the copy goes.
    if (!check.sha256.isEmpty() && digest.sha256 != check.sha256) {
        ::unlinkat(temporary.folder, temporary.name.constData(), 0);
        ThinSetupError error(ThinSetupError::kUpdateDataError);
        THINSETUP_ERROR_CONTEXT(&error) << "Staged file is not the one the package held: " << sourcePath;
        return error;
    }
    if (check.checkCrc && CRCMap::CalculateFinalCRC(digest.crc) != check.crc) {
        ::unlinkat(temporary.folder, temporary.name.constData(), 0);
        ThinSetupError error(ThinSetupError::kUpdateDataError);
        THINSETUP_ERROR_CONTEXT(&error) << "Staged file changed after it was verified: " << sourcePath;
        return error;
    }
    const bool mustBeSigned = check.signedProgram || (check.makerVouched && digest.elf());
    if (mustBeSigned && !isSignedByMaker(out.get())) {
        ::unlinkat(temporary.folder, temporary.name.constData(), 0);
        ThinSetupError error(ThinSetupError::kInvalidCodeSignature);
        THINSETUP_ERROR_CONTEXT(&error) << "Copied program is not signed by the maker: " << target;
        return error;
    }
    // A signed program is the maker's, but not necessarily the file of this name in this package.
    if (check.makerVouched && digest.sha256 != check.makerSha256) {
        ::unlinkat(temporary.folder, temporary.name.constData(), 0);
        return notInMakersList(sourcePath);
    }
    return ThinSetupError::kNoError;
}

// The staged files' copies, made ahead on a few threads of their own while the caller takes them
// in list order: the copies of one file's bytes overlap with the next one's, and every check,
// log line and progress step stays on the caller's thread in the order of the list.
class StagedCopies {
public:
    struct Job {
        int sourceFolder = -1; // the staged file's folder, open
        QByteArray sourceName;
        QString sourcePath;
        QString target; // for messages
        Place place; // where the file goes
        bool signedProgram = false;
        QByteArray makerSha256; // its digest in the maker's list
        Place temporary;
        bool temporaryLeft = false; // a killed copy left the temporary name
        oslayer::UniqueFd out; // open on the copy of a program or library, for its signature check
        CopyDigest digest;
        int openError = 0; // the staged file or its folder could not be opened (errno)
        int failure = 0; // copyBytes's result
    };

    explicit StagedCopies(std::vector<Job> jobs)
        : mCopies(std::move(jobs), kCopyThreads, [] { return std::vector<char>(kCopyBufferBytes); },
                  [](Job& job, std::vector<char>& buffer) { copy(job, buffer); })
    {
    }

    size_t size() const { return mCopies.size(); }

    // The job at `index` once its copy is made.
    Job& take(size_t index) { return mCopies.take(index); }

    // Stops, and removes the copies of the jobs from `first` on that were made.
    void discardFrom(size_t first)
    {
        mCopies.stop();
        for (size_t i = first; i < mCopies.size(); ++i) {
            const Job& job = mCopies.jobs()[i];
            if (mCopies.done(i) && job.openError == 0 && job.failure == 0)
                ::unlinkat(job.temporary.folder, job.temporary.name.constData(), 0);
        }
    }

private:
    static constexpr size_t kCopyThreads = 4;

    static void copy(Job& job, std::vector<char>& buffer)
    {
        if (job.openError)
            return;
        struct stat st {};
        const oslayer::UniqueFd fd = openRegularIn(job.sourceFolder, job.sourceName, st);
        if (!fd.isValid()) {
            job.openError = errno;
            return;
        }
        // Root writes no byte of a staged file before the bytes are found to be the maker's: they are
        // digested first, read only, through the descriptor that is then copied, and the copy stops
        // at the size so digested, which is the maker's. The file is another account's and may
        // change between the two reads: the copy digests what it copies again, which is checked
        // after it. A file the maker does not vouch for thus never costs the install folder a block.
        QByteArray sha256;
        qint64 vouchedSize = 0;
        job.failure = digestBytes(fd.get(), st.st_size, buffer, sha256, vouchedSize);
        if (job.failure)
            return;
        if (sha256 != job.makerSha256) {
            job.digest.unvouched = true;
            return;
        }
        job.failure =
            copyBytes(fd.get(), st, vouchedSize, job.temporary, job.temporaryLeft, buffer, job.out, job.digest);
        if (!job.signedProgram && !job.digest.elf())
            job.out.reset();
    }

    OrderedJobs<Job> mCopies;
};

// What takes one name of the install folder once every check has passed: a checked copy waiting
// under its temporary name, or a staged link; and the installed entry it replaces, moved aside.
struct Placement {
    Place place;
    QString sourcePath; // for messages
    QString target; // for messages
    QByteArray temporary; // a copy's name in place.folder; empty for a link
    QByteArray linkTarget; // a link's text
    bool installed = false; // an entry stood at the name when the copy began
    bool leftAside = false; // so did one at its aside name, left by a killed run
    bool old = false; // an installed entry stood at the name and was moved aside
};

// Lets the process hold `count` more handles than the usual limit allows: the lock on every
// replaced file is held at once, and a client has tens of thousands of files where a process may
// open only a thousand or so. Root may raise the hard limit too; a limit that stays short shows as
// the lock that cannot be taken.
void makeRoomForHandles(size_t count)
{
    rlimit limit {};
    const rlim_t wanted = static_cast<rlim_t>(count) + 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    rlimit raised {wanted, limit.rlim_max == RLIM_INFINITY ? limit.rlim_max : std::max(limit.rlim_max, wanted)};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        raised.rlim_cur = std::min(wanted, limit.rlim_max);
        raised.rlim_max = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
}

// Notes what stood at the placement's name, and at its aside name, before the copy began.
void noteInstalled(InstallFolder& folder, Placement& placement)
{
    placement.installed = folder.held(placement.place.folder, placement.place.name);
    placement.leftAside = folder.held(placement.place.folder, asideNameFor(placement.place.name));
}

void discardPreparedCopies(const std::vector<Placement>& placements)
{
    for (const Placement& placement : placements)
        if (!placement.temporary.isEmpty())
            ::unlinkat(placement.place.folder, placement.temporary.constData(), 0);
}

// Moves every installed entry that a placement replaces aside, beside itself: a name that cannot
// go (a mount point, an immutable file, a folder that cannot be written) shows here, before any
// installed file has changed, and every entry moved so far comes back. 0 or the errno of the
// entry that stayed, whose placement `failed` is.
int moveOldAside(std::vector<Placement>& placements, size_t& failed)
{
    for (size_t i = 0; i < placements.size(); ++i) {
        Placement& placement = placements[i];
        struct stat st {};
        if (!placement.installed
            || ::fstatat(placement.place.folder, placement.place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray aside = asideNameFor(placement.place.name);
        // What a killed run left aside goes; the installed entry at the name is the one kept.
        if (placement.leftAside)
            oslayer::RemoveEntryNoFollowAt(placement.place.folder, aside.toStdString());
        if (::renameat(placement.place.folder, placement.place.name.constData(), placement.place.folder,
                       aside.constData()) == 0) {
            placement.old = true;
            continue;
        }
        const int err = errno;
        failed = i;
        for (size_t j = i; j-- > 0;) {
            Placement& moved = placements[j];
            if (moved.old && ::renameat(moved.place.folder, asideNameFor(moved.place.name).constData(),
                                        moved.place.folder, moved.place.name.constData()) == 0)
                moved.old = false;
            else if (moved.old)
                LOG_ERROR << "Unable to move an installed file back: " << moved.target;
        }
        return err;
    }
    return 0;
}

// Puts the placements from `count` down to the first back as they were: a new entry goes, the
// old one comes back to its name.
void undoPlacements(const std::vector<Placement>& placements, size_t count)
{
    for (size_t j = count; j-- > 0;) {
        const Placement& placement = placements[j];
        const QByteArray& name = placement.place.name;
        if (placement.old) {
            if (::renameat(placement.place.folder, asideNameFor(name).constData(), placement.place.folder,
                           name.constData()) != 0)
                LOG_ERROR << "Unable to move an installed file back: " << placement.target;
        } else {
            ::unlinkat(placement.place.folder, name.constData(), 0);
        }
    }
}

// Whether `linkTarget`, read from the link at `relativeLink` below `root`, stays inside `root`.
bool linkStaysInside(const QString& root, const QString& relativeLink, const QString& linkTarget)
{
    if (linkTarget.isEmpty() || QDir::isAbsolutePath(linkTarget))
        return false;
    const QString base = QDir::cleanPath(root);
    const QString linkFolder = QFileInfo(base + QLatin1Char('/') + relativeLink).path();
    const QString resolved = QDir::cleanPath(linkFolder + QLatin1Char('/') + linkTarget);
    return resolved.startsWith(base + QLatin1Char('/'));
}

// An install folder that is empty, holds only the core ini, already holds the client, or holds
// only what a copy of `packaged` (the staged top-level names) that was stopped on the way leaves
// (`entries` being its names): the elevated copy takes over, and resets the owner and permissions
// of, nothing else that the unelevated side may name.
bool isInstallableFolder(const QStringList& entries, const QString& clientExecutable, const QStringList& packaged)
{
    if (entries.isEmpty() || (entries.size() == 1 && entries.first().compare(kCoreIni, Qt::CaseInsensitive) == 0))
        return true;
    if (entries.contains(clientExecutable, Qt::CaseInsensitive))
        return true;
    for (const QString& entry : entries) {
        bool leftByCopy = false;
        for (const QString& suffix : {QStringLiteral(".velmarcopy"), QStringLiteral(".velmarold")})
            leftByCopy = leftByCopy
                || (entry.startsWith(QLatin1Char('.')) && entry.endsWith(suffix)
                    && packaged.contains(entry.mid(1, entry.size() - 1 - suffix.size())));
        if (!leftByCopy && !packaged.contains(entry) && entry.compare(kCoreIni, Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

// Removes the folder `name` in the folder open as `parent` when it holds nothing but folders that
// hold nothing, entering each by descriptor and never through a link. rmdir takes only a folder
// that is empty at that moment, so nothing anyone put there is lost. Whether it went.
bool removeFolderOfFolders(int parent, const QByteArray& name, int depth)
{
    constexpr int kDeepest = 32;
    oslayer::UniqueFd inner(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.isValid() || depth > kDeepest)
        return false;
    if (DIR* listing = ::fdopendir(::dup(inner.get()))) {
        std::vector<QByteArray> names;
        while (const dirent* entry = ::readdir(listing))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(listing);
        for (const QByteArray& below : names)
            removeFolderOfFolders(inner.get(), below, depth + 1);
    }
    return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}

// Folders of nothing among the install folder's entries are leftovers, not content: the service
// made folders in the product's folders for any account that asked, and one such at a name the
// package does not have would keep every later install out.
void removeEmptyFolders(const InstallFolder& folder)
{
    for (const QString& entry : folder.entries())
        if (removeFolderOfFolders(folder.fd(), QFile::encodeName(entry), 0))
            LOG_EVENT << "Removed an empty folder from the install folder: " << entry;
}

// The account that asked for this elevation, as the launcher (sudo, pkexec) or the service that
// started it as root states it; -1 when none did.
uid_t requestingAccount()
{
    return oslayer::RequestingAccount();
}

// The core ini made when missing, never through a link. It steers where the programs connect and
// what they trust, so it is the administrators' alone: it is not opened to every account, a
// regular file that others could change loses their write access, and one that another account
// owns is not kept (its content was that account's choice): root's own, empty, takes its place.
void ensureCoreIni(const InstallFolder& folder)
{
    const QString path = folder.path() + QLatin1Char('/') + kCoreIni;
    const QByteArray name = QFile::encodeName(kCoreIni);
    oslayer::UniqueFd created(
        ::openat(folder.fd(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    created.reset();
    oslayer::UniqueFd file(::openat(folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.isValid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != ::geteuid()) {
        LOG_WARNING << "Core ini of another account's replaced by an empty one: " << path;
        file.reset();
        if (::unlinkat(folder.fd(), name.constData(), 0) == 0)
            created.reset(::openat(folder.fd(), name.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        created.reset();
        file.reset(::openat(folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!file.isValid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_WARNING << "Core ini is not a regular file and keeps its permissions: " << path;
        return;
    }
    if (st.st_uid != ::geteuid()) {
        LOG_WARNING << "Unable to replace the core ini of another account's: " << path;
        return;
    }
    // The restricted access mode closes it further (to the administrators alone).
    RestrictedAccessModeService* mode = RestrictedAccessModeService::instance();
    if (mode && mode->getRestrictedAccessMode()) {
        LOG_EVENT << "Read+Execute permissions for: " << path;
        oslayer::ACL empty;
        oslayer::InitializeAcl(empty, oslayer::ACL_REVISION);
        const oslayer::DWORD result = oslayer::SetSecurityInfoByDescriptor(
            file.get(), folder.fd(), oslayer::DACL_SECURITY_INFORMATION | oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION,
            nullptr, &empty);
        if (result != oslayer::ERROR_SUCCESS)
            LOG_WARNING << "Unable to restrict the core ini: " << path << " ; " << result;
        return;
    }
    if ((st.st_mode & 022) != 0 && ::fchmod(file.get(), st.st_mode & 07755) != 0)
        LOG_WARNING << "Unable to take other accounts' write access to the core ini: " << path;
}

} // namespace

QString UpdateController::circuitBreakerFilePath() const
{
    return selfUpdateFolder() + QDir::separator() + QStringLiteral("selfupdate.json");
}

QString UpdateController::stagedDataCrcMapPath() const
{
    return selfUpdateFolder() + QDir::separator() + QStringLiteral("map.crc");
}

QString UpdateController::stagedDataJsonPath() const
{
    return selfUpdateFolder() + QDir::separator() + QStringLiteral("stagedupdate.json");
}

bool UpdateController::stagedReleaseIsOlder() const
{
    const auto openFolder = [](const QString& path) {
        return oslayer::UniqueFd(
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    };
    const oslayer::UniqueFd staged = openFolder(stagedFolder());
    const oslayer::UniqueFd installed = openFolder(installArguments.installFolder);
    return staged.isValid() && installed.isValid()
        && olderRelease(listedRelease(staged.get()), listedRelease(installed.get()));
}

ThinSetupError UpdateController::copyStagedClientUpdateFiles(VelmarFolderController* folderController)
{
    if (!hasUpdateInfo || !hasInstallArguments || !folderController) {
        ThinSetupError error(ThinSetupError::kInternalParameterError);
        THINSETUP_ERROR_CONTEXT(&error) << "Elevated instance command line arguments not valid.";
        return error;
    }
    // The second of grace runs from here; the copies below go into temporary names and touch no
    // installed file until it has passed.
    installedFilesGraceEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCopyStartDelayMs);

    const QString installPath = installArguments.installFolder;
    // The folder the registry names passes the same rules as any other before its content is
    // taken on trust: any account could have named it there.
    const bool registered = installFolderRegistered();
    const QStringList packaged =
        QDir(stagedFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    InstallFolder folder;
    ThinSetupError error = folder.open(installPath, requestingAccount(), registered);
    if (!error.isNoError())
        return error;
    if (!registered)
        removeEmptyFolders(folder);
    if (!registered && !isInstallableFolder(folder.entries(), clientExecutableName, packaged)) {
        error = ThinSetupError::kCreateDirectoryFailed;
        THINSETUP_ERROR_CONTEXT(&error) << "Install folder holds other files than " << productName
                                        << "'s: " << installPath;
        return error;
    }
    error = folder.restrictToAdministrators();
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create Velmar application folder.";
        return error;
    }
    emit updateProgressUpdated({ThinSetupInstallationProgress::kInProgress, 2, 0.0f});

    const QString source = stagedFolder() + QDir::separator();
    // The listing and the copy read the CRC map once between them, and see the same entries.
    const SharedCrcMap map(stagedCrcMapPath());
    QStringList folders;
    QStringList files;
    QMap<QString, QString> links;
    error = findUpdateFiles(source, folders, files, links);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "No valid update data found at: " << source;
        return error;
    }
    LOG_EVENT << "Found valid update data at: " << source;

    error = copyUpdateFiles(folder, source, folders, files, links);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to copy update files.";
        return error;
    }
    // The old web-helper service was only unregistered before the copy: its program goes once the
    // new files are in, and stays with the old install when the copy fails.
    if (!files.contains(kWebHelperProgram, Qt::CaseInsensitive)
        && ::unlinkat(folder.fd(), QFile::encodeName(kWebHelperProgram).constData(), 0) == 0)
        LOG_EVENT << "Removed the old " << kWebHelperProgram;
    emit updateProgressUpdated({ThinSetupInstallationProgress::kInProgress, 2, 100.0f});
    ensureCoreIni(folder);
    holdInstallFolder(folder);
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::copyUpdateFiles(const QString& target, const QString& source,
                                                 const QStringList& folders, const QStringList& files,
                                                 const QMap<QString, QString>& links)
{
    InstallFolder folder;
    const ThinSetupError error = folder.open(target, requestingAccount(), false);
    return error.isNoError() ? copyUpdateFiles(folder, source, folders, files, links) : error;
}

ThinSetupError UpdateController::copyUpdateFiles(InstallFolder& folder, const QString& source,
                                                 const QStringList& folders, const QStringList& files,
                                                 const QMap<QString, QString>& links)
{
    LOG_EVENT << "Copying " << files.size() << " update files (" << updateSize << " bytes).";
    const QString target = folder.path() + QLatin1Char('/');
    // Every account may write the Staged folder and its CRC map: what is installed is what the
    // maker's signed list of the package states, and what the requester's own list states too.
    QHash<QString, QByteArray> trusted;
    QHash<QString, QByteArray> vouched;
    QString packageVersion;
    QString untrusted;
    const oslayer::UniqueFd stagedRoot(
        ::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int stagedRootErrno = stagedRoot.isValid() ? 0 : errno;
    if (!Services::StagedFileList::loadTrusted(switches ? switches->value(ThinSetupArgsParser::kStagedFiles) : QString(), trusted,
                                     untrusted)
        || !Services::PackageFileList::load(stagedRoot.get(), vouched, packageVersion, untrusted)
        || !isInstallableRelease(folder.fd(), packageVersion, availableUpdate.version, releaseOffered, untrusted)) {
        ThinSetupError error(ThinSetupError::kUpdateDataError);
        THINSETUP_ERROR_CONTEXT(&error) << untrusted;
        removeStagedDataJson();
        return error;
    }
    // Each program's signature is checked on root's copy of it, with the other checks, before any
    // installed file changes.
    ThinSetupError error = ThinSetupError::kNoError;
    for (const QString& relative : folders) {
        int fd = -1;
        error = folder.subFolder(relative, fd);
        if (!error.isNoError())
            return error;
    }

    // A staged link is made only as the list states it, as any file is copied.
    std::vector<Placement> linkPlacements;
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        if (!linkStaysInside(target, it.key(), it.value())) {
            LOG_WARNING << "Staged link leaves the install folder and is not created: " << target + it.key() << " -> "
                        << it.value();
            continue;
        }
        const QString key = Services::StagedFileList::key(it.key());
        const QByteArray digest = Services::StagedFileList::linkDigest(it.value());
        if (trusted.value(key) != digest || vouched.value(key) != digest) {
            error = ThinSetupError::kUpdateDataError;
            THINSETUP_ERROR_CONTEXT(&error) << "Staged link is not in the package's list: " << source + it.key();
            removeStagedDataJson();
            return error;
        }
        Placement placement;
        error = folder.subFolder(folderPart(it.key()), placement.place.folder);
        if (!error.isNoError())
            return error;
        placement.place.name = leafName(it.key());
        placement.sourcePath = source + it.key();
        placement.target = target + it.key();
        placement.linkTarget = QFile::encodeName(it.value());
        noteInstalled(folder, placement);
        linkPlacements.push_back(std::move(placement));
    }

    // Every file is copied and checked under its temporary name before an install file changes: a
    // staged file that fails its check leaves the installed client as it was.
    std::vector<Placement> placements;
    const SharedCrcMap map(stagedCrcMapPath());
    const bool mapLoaded = map->IsLoaded() || map->Load();
    FoldersBelow stagedFolders(stagedRoot.get(), stagedRootErrno);
    // The copies run ahead up to the first file that the map, the trusted list or the maker's list
    // does not know, where the list stops.
    std::vector<StagedCopies::Job> jobs;
    std::vector<quint32> crcs;
    std::vector<QByteArray> digests;
    QString unmapped;
    QString unlisted;
    QString unvouched;
    for (const QString& relative : files) {
        if (relative.compare(kTopLevelSkipped, Qt::CaseInsensitive) == 0)
            continue;
        const QString key = Services::StagedFileList::key(relative);
        Downloader::CRCMapData mapped;
        if (!mapLoaded || !map->Find(key, mapped)) {
            unmapped = relative;
            break;
        }
        const QByteArray listed = trusted.value(key);
        if (listed.isEmpty()) {
            unlisted = relative;
            break;
        }
        // Nothing of a name that the maker's list does not hold is written.
        if (!vouched.contains(key)) {
            unvouched = relative;
            break;
        }
        StagedCopies::Job job;
        job.sourceFolder = stagedFolders.folder(folderPart(relative));
        job.openError = job.sourceFolder < 0 ? errno : 0;
        job.sourceName = leafName(relative);
        job.sourcePath = source + relative;
        job.target = target + relative;
        error = folder.subFolder(folderPart(relative), job.place.folder);
        if (!error.isNoError())
            return error;
        job.place.name = leafName(relative);
        job.temporary = {job.place.folder, temporaryNameFor(job.place.name)};
        job.temporaryLeft = folder.held(job.place.folder, job.temporary.name);
        job.signedProgram = isProgram(relative);
        job.makerSha256 = vouched.value(key);
        job.digest.hashSha256 = true;
        jobs.push_back(std::move(job));
        crcs.push_back(mapped.crc);
        digests.push_back(listed);
    }
    // The copy of each program and library stays open until its signature is checked, and the
    // copies run ahead of the checks.
    makeRoomForHandles(jobs.size());
    StagedCopies copies(std::move(jobs));
    qint64 copied = 0;
    for (size_t i = 0; i <= copies.size(); ++i) {
        if (i == copies.size()) {
            if (unmapped.isEmpty() && unlisted.isEmpty() && unvouched.isEmpty())
                break;
            error = ThinSetupError::kUpdateDataError;
            if (!unmapped.isEmpty())
                THINSETUP_ERROR_CONTEXT(&error) << "Staged file has no entry in the crc map: " << source + unmapped;
            else if (!unlisted.isEmpty())
                THINSETUP_ERROR_CONTEXT(&error) << "Staged file is not in the package's list: " << source + unlisted;
            else
                error = notInMakersList(source + unvouched);
        } else {
            StagedCopies::Job& job = copies.take(i);
            CopyCheck check;
            check.checkCrc = true;
            check.crc = crcs[i];
            check.sha256 = digests[i];
            check.signedProgram = job.signedProgram;
            check.makerVouched = true;
            check.makerSha256 = job.makerSha256;
            error = job.openError ? copyFailed(job.sourcePath, job.target, job.openError)
                                  : checkCopy(job.failure, job.out, job.digest, check, job.sourcePath, job.target,
                                              job.temporary);
            job.out.reset();
            if (error.isNoError()) {
                Placement placement;
                placement.place = job.place;
                placement.sourcePath = job.sourcePath;
                placement.target = job.target;
                placement.temporary = job.temporary.name;
                noteInstalled(folder, placement);
                placements.push_back(std::move(placement));
                const qint64 before = copied;
                copied += job.digest.size;
                const double total = updateSize > 0 ? static_cast<double>(updateSize) : 1.0;
                const double oldPercent = before / total * 100.0;
                const double newPercent = copied / total * 100.0;
                if (static_cast<qint64>(newPercent) > static_cast<qint64>(oldPercent) || before == 0) {
                    LOG_EVENT << "Copied " << newPercent << "% of " << updateSize << " bytes. ; " << before;
                    emit updateProgressUpdated(
                        {ThinSetupInstallationProgress::kInProgress, 2, static_cast<float>(newPercent)});
                }
                continue;
            }
        }
        copies.discardFrom(i + 1);
        discardPreparedCopies(placements);
        // A staged file that no longer matches what was verified is not used again: the next run
        // downloads the update afresh.
        if (error.isType(ThinSetupError::kUpdateDataError))
            removeStagedDataJson();
        return error;
    }
    for (Placement& placement : linkPlacements)
        placements.push_back(std::move(placement));

    // The copies' bytes reach the disk before any of them takes a name the client loads: after a
    // power cut a file is there whole under its final name, or not there. One flush of the file
    // system costs less than one per file: about 2 s against 27 s for 10,000 small files and 3 GiB
    // here, where the bytes themselves take 7 s to write.
    if (::syncfs(folder.fd()) != 0) {
        const int err = errno;
        discardPreparedCopies(placements);
        return copyFailed(source, target, err);
    }

    // What is left of the second of grace passes before an installed file is locked or moved: it
    // lets the programs that use them end. A copy that replaces nothing waits for nobody, and has
    // nothing to lock below.
    const bool replaces = replacesInstalledFiles(folder.fd(), files, links);
    if (replaces) {
        const auto graceLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            installedFilesGraceEnds - std::chrono::steady_clock::now());
        if (graceLeft.count() > 0)
            oslayer::Sleep(static_cast<oslayer::DWORD>(graceLeft.count()));
    }

    // The installed files change from here on: until the last elevated step has run, a later run
    // counts the client as not installed. A refusal before this point leaves the install as it was.
    const bool wasComplete = installedClient();
    error = setVelmarRegistryKey(QStringLiteral("InstallSuccesfull"), QStringLiteral("false"));
    if (!error.isNoError()) {
        discardPreparedCopies(placements);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to mark the install as begun.";
        return error;
    }

    // Lock every installed file that will be replaced (its holders are ended), then move every
    // replaced entry aside, all or none: the old install stays whole until the new one is complete.
    if (replaces)
        makeRoomForHandles(placements.size());
    std::vector<oslayer::FileHandle> locks;
    ThinSetupError lockError = ThinSetupError::kNoError;
    for (size_t i = 0; replaces && i < placements.size(); ++i) {
        const Place& place = placements[i].place;
        struct stat st {};
        if (!placements[i].installed || ::fstatat(place.folder, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode))
            continue;
        oslayer::FileHandle handle;
        lockError = PlatformHelpers::getFileDeleteHandle(
            QString::fromStdString(oslayer::PathBelowDescriptor(place.folder, place.name.toStdString())), handle);
        if (!lockError.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&lockError) << "Unable to obtain a delete lock on: " << placements[i].target;
            LOG_ERROR << "Unable to lock all updated files for deletion.";
            break;
        }
        if (handle.valid())
            locks.push_back(std::move(handle));
    }
    size_t failed = 0;
    const int asideError = lockError.isNoError() ? moveOldAside(placements, failed) : 0;
    for (oslayer::FileHandle& lock : locks)
        lock.Close();
    if (!lockError.isNoError() || asideError != 0) {
        discardPreparedCopies(placements);
        if (lockError.isNoError()) {
            error = ThinSetupError::kFileDeleteError;
            error.code = static_cast<qint32>(oslayer::ErrnoToWinError(asideError));
            THINSETUP_ERROR_CONTEXT(&error) << "Installed file cannot be replaced: " << placements[failed].target
                                            << " ; " << error.code << " ; "
                                            << QString::fromLocal8Bit(std::strerror(asideError));
        } else {
            error = lockError;
        }
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to lock or delete all updated files for deletion.";
        // Nothing installed changed: the install counts as it did before.
        if (wasComplete)
            setVelmarRegistryKey(QStringLiteral("InstallSuccesfull"), QStringLiteral("true"));
        return error;
    }

    for (size_t i = 0; i < placements.size(); ++i) {
        const Placement& placement = placements[i];
        const Place& place = placement.place;
        // A name that was free stays so until its copy takes it: an entry that came since is
        // never overwritten unseen, and the install goes back whole instead.
        const bool placed = placement.temporary.isEmpty()
            ? ::symlinkat(placement.linkTarget.constData(), place.folder, place.name.constData()) == 0
            : ::renameat2(place.folder, placement.temporary.constData(), place.folder, place.name.constData(),
                          placement.old ? 0 : RENAME_NOREPLACE) == 0;
        if (placed)
            continue;
        const int err = errno;
        // The new install cannot be completed: the old one comes back whole.
        undoPlacements(placements, i);
        for (size_t j = i; j < placements.size(); ++j) {
            const Placement& rest = placements[j];
            if (rest.old && ::renameat(rest.place.folder, asideNameFor(rest.place.name).constData(), rest.place.folder,
                                       rest.place.name.constData()) != 0)
                LOG_ERROR << "Unable to move an installed file back: " << rest.target;
        }
        discardPreparedCopies(std::vector<Placement>(placements.begin() + static_cast<std::ptrdiff_t>(i), placements.end()));
        folder.syncFolders();
        return copyFailed(placement.sourcePath, placement.target, err);
    }
    // The new names last before the old entries go.
    folder.syncFolders();
    // Also what a killed run left aside beside a name that was free.
    for (const Placement& placement : placements) {
        if ((placement.old || placement.leftAside) && !oslayer::RemoveEntryNoFollowAt(placement.place.folder, asideNameFor(placement.place.name).toStdString()))
            LOG_WARNING << "Unable to remove the replaced entry beside: " << placement.target;
    }
    return ThinSetupError::kNoError;
}

bool UpdateController::replacesInstalledFiles(int folder, const QStringList& files, const QMap<QString, QString>& links)
{
    FoldersBelow below(folder, 0);
    struct stat st {};
    for (const QString& relative : files)
        if (below.stat(relative, st))
            return true;
    for (auto it = links.constBegin(); it != links.constEnd(); ++it)
        if (below.stat(it.key(), st))
            return true;
    return false;
}

ThinSetupError UpdateController::copyFile(const QString& source, const QString& target, qint64& size)
{
    const oslayer::UniqueFd fd(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0)
        return copyFailed(source, target, errno);
    const QFileInfo targetInfo(target);
    const oslayer::UniqueFd folder(
        ::open(QFile::encodeName(targetInfo.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return copyFailed(source, target, errno);
    const QByteArray name = QFile::encodeName(targetInfo.fileName());
    const Place temporary {folder.get(), temporaryNameFor(name)};
    std::vector<char> buffer(kCopyBufferBytes);
    oslayer::UniqueFd out;
    CopyDigest digest;
    const ThinSetupError error = checkCopy(copyBytes(fd.get(), st, -1, temporary, true, buffer, out, digest), out, digest,
                                           CopyCheck(), source, target, temporary);
    if (!error.isNoError())
        return error;
    if (::renameat(folder.get(), temporary.name.constData(), folder.get(), name.constData()) != 0) {
        const int err = errno;
        ::unlinkat(folder.get(), temporary.name.constData(), 0);
        return copyFailed(source, target, err);
    }
    size = digest.size;
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::createShortcuts(const QString& installPath)
{
    const bool startMenu = installArguments.startMenuShortcut;
    const bool desktop = installArguments.desktopShortcut;
    if (!startMenu && !desktop)
        return ThinSetupError::kNoError;
    LOG_EVENT << "Creating shortcuts.";
    const QString client = installPath + QDir::separator() + clientExecutableName;
    const QString reporter = installPath + QDir::separator() + productName + QStringLiteral("ER.exe");
    const QString uninstaller = installPath + QDir::separator() + productName + QStringLiteral("Uninstall.exe");

    ThinSetupError error;
    QString startMenuFolder = PlatformHelpers::getAllUsersStartMenuShortcutsLocation(error);
    if (startMenuFolder.isEmpty()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get all users start menu shortcuts path.";
        return error;
    }
    startMenuFolder += QStringLiteral("/Programs/") + productName;
    error = PlatformHelpers::createFolderPath(startMenuFolder);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create all users start menu shortcuts path.";
        return error;
    }
    const QString desktopFolder = PlatformHelpers::getAllUsersDesktopLocation(error);
    if (desktopFolder.isEmpty()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get all users desktop path.";
        return error;
    }

    const QString shortcutName = QStringLiteral("%1/%2.lnk");
    if (startMenu) {
        const QString reporterName = QCoreApplication::translate("UpdateController", "velmar_installer_vrx_display_name");
        const QString uninstallName =
            QCoreApplication::translate("UpdateController", "velmar_installer_uninstall_display_name");
        error = PlatformHelpers::createShortcut(client, shortcutName.arg(startMenuFolder, productName), productName,
                                                installPath);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to create " << productName << " start menu shortcut.";
            return error;
        }
        error = PlatformHelpers::createShortcut(reporter, shortcutName.arg(startMenuFolder, reporterName), reporterName,
                                                installPath);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to create VRX start menu shortcut.";
            return error;
        }
        error = PlatformHelpers::createShortcut(uninstaller, shortcutName.arg(startMenuFolder, uninstallName),
                                                uninstallName, installPath);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to create uninstall start menu shortcut.";
            return error;
        }
    }
    if (desktop) {
        error = PlatformHelpers::createShortcut(client, shortcutName.arg(desktopFolder, productName), productName,
                                                installPath);
        if (!error.isNoError())
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to create " << productName << " desktop shortcut.";
    }
    return error;
}

} // namespace ThinSetup
} // namespace Velmar
