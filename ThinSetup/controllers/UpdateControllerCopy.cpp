// The elevated copy's file copy: the Staged folder's listed files into the install folder, and
// the shortcuts that the registration creates afterwards.
//
// Every account may write the Staged folder, and this step runs as the administrator, so nothing
// staged is trusted by its name: every program is checked for the maker's signature before any
// install file is touched, every file is read through real folders only, copied under a temporary
// name beside its target (the install folder, root's alone) and checked there against the SHA-256
// list of the package that no other account could change (StagedFileList.h), the CRC map being
// only a transfer check (and a program against its signature once more). Only when every file has passed are the old files deleted and the copies renamed into
// place: a staged file that fails leaves the installed client whole, and a copy that is killed
// never leaves a cut file under a name the client loads.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/controllers/VelmarFolderController.h"
#include "ThinSetup/util/OrderedJobs.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/Sync.h"
#include "oslayer/UniqueFd.h"
#include "services/crypto/CryptoService.h"
#include "services/crypto/Sha256Stream.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/log/Logger.h"
#include "services/selfupdate/StagedFileList.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include <QCoreApplication>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace Velmar {
namespace ThinSetup {

using Downloader::CRCMap;
using Downloader::CRCMapFactory;

namespace {

constexpr oslayer::DWORD kCopyStartDelayMs = 1000;
constexpr size_t kCopyBufferBytes = 1 << 20;
const QString kCoreIni = QStringLiteral("YarroCore.ini");
const QString kTopLevelSkipped = QStringLiteral("winhttp.dll");

bool isProgram(const QString& relative)
{
    return relative.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

bool lstatPath(const QString& path, struct stat& st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Opens `relative` below the folder `root` for reading, through real folders only and only when
// it is a regular file. -1 with errno set otherwise (ELOOP for a link on the way).
oslayer::UniqueFd openRegularBelow(const QString& root, const QString& relative)
{
    oslayer::UniqueFd folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid())
        return oslayer::UniqueFd();
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == QLatin1String("..") || parts[i] == QLatin1String(".")) {
            errno = EACCES;
            return oslayer::UniqueFd();
        }
        oslayer::UniqueFd next(::openat(folder.get(), QFile::encodeName(parts[i]).constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isValid())
            return oslayer::UniqueFd();
        folder = std::move(next);
    }
    if (parts.isEmpty() || parts.last() == QLatin1String("..") || parts.last() == QLatin1String(".")) {
        errno = EACCES;
        return oslayer::UniqueFd();
    }
    // Not blocking: a pipe put at the name must not hold the copy up.
    oslayer::UniqueFd file(::openat(folder.get(), QFile::encodeName(parts.last()).constData(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.isValid() || ::fstat(file.get(), &st) != 0)
        return oslayer::UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = EACCES;
        return oslayer::UniqueFd();
    }
    ::fcntl(file.get(), F_SETFL, 0);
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
};

// What the one pass over a file gives besides its copy: the bytes are read once, whatever is
// checked of them.
struct CopyDigest {
    quint32 crc = CRCMap::GetCRCInitialValue();
    qint64 size = 0;
    bool hashSha256 = false; // asked for before the pass
    QByteArray sha256; // hexadecimal, when asked for and the pass succeeded
};

QByteArray temporaryNameFor(const QString& target)
{
    const QFileInfo targetInfo(target);
    return QFile::encodeName(targetInfo.path() + QStringLiteral("/.") + targetInfo.fileName() +
                             QStringLiteral(".velmarcopy"));
}

// Copies the open `source` to `temporary` (made afresh), digesting the bytes on their way, and
// gives the copy the source's executable bit; `out` is left open on the copy for checks of what
// was written. 0, or the errno of the failing step (no temporary file is left then). Logs nothing
// and touches nothing shared, so several copies may run at once.
int copyBytes(int source, const QByteArray& temporary, std::vector<char>& buffer, oslayer::UniqueFd& out,
              CopyDigest& digest)
{
    struct stat st {};
    if (::fstat(source, &st) != 0)
        return errno;
    // A name left by a copy that was killed is only ever a temporary file of ours (or a link put
    // there, which unlink removes without following).
    ::unlink(temporary.constData());
    out = oslayer::UniqueFd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.isValid())
        return errno;
    Services::Sha256Stream sha256;
    int failure = 0;
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        if (got == 0)
            break;
        digest.crc = CRCMap::CalculateCRC(digest.crc, buffer.data(), static_cast<quint32>(got));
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
    if (failure) {
        out.reset();
        ::unlink(temporary.constData());
    } else if (digest.hashSha256) {
        digest.sha256 = sha256.result().toHex();
    }
    return failure;
}

// Judges a copy made by copyBytes (`failure` its result) against `check`: kFileCopyError,
// kUpdateDataError (SHA-256 or CRC) or kInvalidCodeSignature; a copy that fails leaves no
// temporary file.
ThinSetupError checkCopy(int failure, const oslayer::UniqueFd& out, const CopyDigest& digest, const CopyCheck& check,
                         const QString& sourcePath, const QString& target, const QByteArray& temporary)
{
    if (failure)
        return copyFailed(sourcePath, target, failure);
    // The bytes now in root's own copy are what the trusted list states, or the copy goes.
    if (!check.sha256.isEmpty() && digest.sha256 != check.sha256) {
        ::unlink(temporary.constData());
        ThinSetupError error(ThinSetupError::kUpdateDataError);
        THINSETUP_ERROR_CONTEXT(&error) << "Staged file is not the one the package held: " << sourcePath;
        return error;
    }
    if (check.checkCrc && CRCMap::CalculateFinalCRC(digest.crc) != check.crc) {
        ::unlink(temporary.constData());
        ThinSetupError error(ThinSetupError::kUpdateDataError);
        THINSETUP_ERROR_CONTEXT(&error) << "Staged file changed after it was verified: " << sourcePath;
        return error;
    }
    if (check.signedProgram && !isSignedByMaker(out.get())) {
        ::unlink(temporary.constData());
        ThinSetupError error(ThinSetupError::kInvalidCodeSignature);
        THINSETUP_ERROR_CONTEXT(&error) << "Copied program is not signed by the maker: " << target;
        return error;
    }
    return ThinSetupError::kNoError;
}

// Copies the open `source` to the temporary name beside `target` (put into `temporary`) and checks
// it. kFileCopyError, kUpdateDataError (CRC) or kInvalidCodeSignature; a failed copy leaves no
// temporary file.
ThinSetupError copyToTemporary(int source, const QString& sourcePath, const QString& target, const CopyCheck& check,
                               qint64& size, QByteArray& temporary)
{
    temporary = temporaryNameFor(target);
    std::vector<char> buffer(kCopyBufferBytes);
    oslayer::UniqueFd out;
    CopyDigest digest;
    digest.hashSha256 = !check.sha256.isEmpty();
    const int failure = copyBytes(source, temporary, buffer, out, digest);
    ThinSetupError error = checkCopy(failure, out, digest, check, sourcePath, target, temporary);
    if (error.isNoError())
        size = digest.size;
    return error;
}

// The staged files' copies, made ahead on a few threads of their own while the caller takes them
// in list order: the copies of one file's bytes overlap with the next one's, and every check,
// log line and progress step stays on the caller's thread in the order of the list.
class StagedCopies {
public:
    struct Job {
        QString relative;
        QString sourcePath;
        QString target;
        bool signedProgram = false;
        QByteArray temporary;
        oslayer::UniqueFd out; // open on the copy of a program, for its signature check
        CopyDigest digest;
        int openError = 0; // the staged file could not be opened (errno)
        int failure = 0; // copyBytes's result
    };

    StagedCopies(const QString& source, std::vector<Job> jobs)
        : mCopies(std::move(jobs), kCopyThreads, [] { return std::vector<char>(kCopyBufferBytes); },
                  [source](Job& job, std::vector<char>& buffer) { copy(source, job, buffer); })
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
                ::unlink(job.temporary.constData());
        }
    }

private:
    static constexpr size_t kCopyThreads = 4;

    static void copy(const QString& source, Job& job, std::vector<char>& buffer)
    {
        const oslayer::UniqueFd fd = openRegularBelow(source, job.relative);
        if (!fd.isValid()) {
            job.openError = errno;
            return;
        }
        job.temporary = temporaryNameFor(job.target);
        job.failure = copyBytes(fd.get(), job.temporary, buffer, job.out, job.digest);
        if (!job.signedProgram)
            job.out.reset();
    }

    OrderedJobs<Job> mCopies;
};

// Renames a checked temporary copy to its target's name.
ThinSetupError moveIntoPlace(const QByteArray& temporary, const QString& sourcePath, const QString& target)
{
    if (::rename(temporary.constData(), QFile::encodeName(target).constData()) == 0)
        return ThinSetupError::kNoError;
    const int err = errno;
    ::unlink(temporary.constData());
    return copyFailed(sourcePath, target, err);
}

// copyToTemporary, then moveIntoPlace.
ThinSetupError copyDescriptor(int source, const QString& sourcePath, const QString& target, const CopyCheck& check,
                              qint64& size)
{
    QByteArray temporary;
    ThinSetupError error = copyToTemporary(source, sourcePath, target, check, size, temporary);
    return error.isNoError() ? moveIntoPlace(temporary, sourcePath, target) : error;
}

// A checked copy waiting beside its target for the old files to go.
struct PreparedCopy {
    QByteArray temporary;
    QString sourcePath;
    QString target;
};

void discardPreparedCopies(const std::vector<PreparedCopy>& prepared)
{
    for (const PreparedCopy& copy : prepared)
        ::unlink(copy.temporary.constData());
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

// Removes whatever stands at `path` so that a link can take the name; a link is removed itself,
// never followed.
void clearLinkPlace(const QString& path)
{
    struct stat st {};
    if (!lstatPath(path, st))
        return;
    if (S_ISDIR(st.st_mode)) {
        if (!QDir(path).removeRecursively())
            LOG_ERROR << "Failed to remove directory" << path;
    } else if (::unlink(QFile::encodeName(path).constData()) != 0) {
        LOG_ERROR << "Failed to remove file/symlink " << path;
    }
}

void recreateLinks(const QString& target, const QMap<QString, QString>& links)
{
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        const QString place = target + it.key();
        if (!linkStaysInside(target, it.key(), it.value())) {
            LOG_WARNING << "Staged link leaves the install folder and is not created: " << place << " -> "
                        << it.value();
            continue;
        }
        clearLinkPlace(place);
        QFile::link(it.value(), place);
    }
}

// An install folder that is missing, empty, holds only the core ini, already holds the client (or
// is the installed client's), or holds only what a copy of `packaged` (the staged top-level names)
// that was stopped on the way leaves: the elevated copy takes over, and resets the owner and
// permissions of, nothing else that the unelevated side may name.
bool isInstallableFolder(const QString& folder, const QString& clientExecutable, const QStringList& packaged)
{
    struct stat st {};
    if (!lstatPath(folder, st))
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return false;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (entries.isEmpty() || (entries.size() == 1 && entries.first().compare(kCoreIni, Qt::CaseInsensitive) == 0))
        return true;
    if (entries.contains(clientExecutable, Qt::CaseInsensitive))
        return true;
    const QString copySuffix = QStringLiteral(".velmarcopy");
    for (const QString& entry : entries) {
        const bool partialCopy = entry.startsWith(QLatin1Char('.')) && entry.endsWith(copySuffix)
            && packaged.contains(entry.mid(1, entry.size() - 1 - copySuffix.size()));
        if (!partialCopy && !packaged.contains(entry) && entry.compare(kCoreIni, Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

// The account that asked for this elevation, as the launcher that started it as root states it
// (sudo and pkexec set these themselves); -1 when none did.
uid_t requestingAccount()
{
    for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
        const QByteArray value = qgetenv(name);
        bool ok = false;
        const uint uid = value.toUInt(&ok);
        if (ok)
            return static_cast<uid_t>(uid);
    }
    return static_cast<uid_t>(-1);
}

// The deepest folder of `path` that exists, resolved, and what lies below it.
QString existingAncestor(const QString& path, QString& missing)
{
    QString folder = QDir::cleanPath(path);
    missing.clear();
    while (!QFileInfo::exists(folder) && folder != QLatin1String("/") && !folder.isEmpty()) {
        missing = missing.isEmpty() ? QFileInfo(folder).fileName() : QFileInfo(folder).fileName() + QLatin1Char('/') + missing;
        folder = QFileInfo(folder).path();
    }
    return QFileInfo(folder).canonicalFilePath();
}

// Where the elevated copy may install what a caller names: below the machine's program-files
// folder, or as a new folder whose parent the requesting account owns (a place that account could
// fill itself). Root-owned folders elsewhere, empty or not, are nothing a caller may choose.
bool isPermittedInstallFolder(const QString& folder)
{
    const QString programFiles =
        QFileInfo(QString::fromStdString(oslayer::KnownFolderPath(oslayer::CSIDL_PROGRAM_FILESX86))).canonicalFilePath();
    QString missing;
    const QString ancestor = existingAncestor(folder, missing);
    if (ancestor.isEmpty())
        return false;
    const QString resolved = missing.isEmpty() ? ancestor : ancestor + QLatin1Char('/') + missing;
    if (!programFiles.isEmpty() && resolved.startsWith(programFiles + QLatin1Char('/')))
        return true;
    const uid_t requester = requestingAccount();
    struct stat st {};
    return requester != static_cast<uid_t>(-1) && !missing.isEmpty() && !missing.contains(QLatin1Char('/'))
           && lstatPath(ancestor, st) && S_ISDIR(st.st_mode) && st.st_uid == requester;
}

// The core ini made when missing, never through a link. It steers where the programs connect and
// what they trust, so it is the administrators' alone: it is not opened to every account, and a
// regular file that others could change loses their write access.
void ensureCoreIni(const QString& target)
{
    const QString path = target + kCoreIni;
    const QByteArray name = QFile::encodeName(path);
    oslayer::UniqueFd created(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    created.reset();
    oslayer::UniqueFd file(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.isValid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_WARNING << "Core ini is not a regular file and keeps its permissions: " << path;
        return;
    }
    // The restricted access mode closes it further (to the administrators alone).
    RestrictedAccessModeService* mode = RestrictedAccessModeService::instance();
    if (mode && mode->getRestrictedAccessMode()) {
        PlatformHelpers::setFileFolderPermissions(path, false, false, false);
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
    const bool installedHere = installedClient() && QDir::cleanPath(installDetails->getInstallPath()) ==
                                                        QDir::cleanPath(installPath);
    const QStringList packaged =
        QDir(stagedFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!installedHere && !isPermittedInstallFolder(installPath)) {
        ThinSetupError error(ThinSetupError::kCreateDirectoryFailed);
        THINSETUP_ERROR_CONTEXT(&error) << "Install folder is neither below the program files folder nor a new folder "
                                           "of the requesting account: "
                                        << installPath;
        return error;
    }
    if (!installedHere && !isInstallableFolder(installPath, clientExecutableName, packaged)) {
        ThinSetupError error(ThinSetupError::kCreateDirectoryFailed);
        THINSETUP_ERROR_CONTEXT(&error) << "Install folder holds other files than " << productName
                                        << "'s: " << installPath;
        return error;
    }
    ThinSetupError error = folderController->createOrRefreshVelmarApplicationFolder(installPath);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create Velmar application folder.";
        return error;
    }
    emit updateProgressUpdated({ThinSetupInstallationProgress::kInProgress, 2, 0.0f});

    const QString source = stagedFolder() + QDir::separator();
    const QString target = installPath + QDir::separator();
    QStringList folders;
    QStringList files;
    QMap<QString, QString> links;
    error = findUpdateFiles(source, folders, files, links);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "No valid update data found at: " << source;
        return error;
    }
    LOG_EVENT << "Found valid update data at: " << source;

    error = copyUpdateFiles(target, source, folders, files, links);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to copy update files.";
        return error;
    }
    emit updateProgressUpdated({ThinSetupInstallationProgress::kInProgress, 2, 100.0f});
    ensureCoreIni(target);
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::copyUpdateFiles(const QString& target, const QString& source,
                                                 const QStringList& folders, const QStringList& files,
                                                 const QMap<QString, QString>& links)
{
    LOG_EVENT << "Copying " << files.size() << " update files (" << updateSize << " bytes).";
    // Every account may write the Staged folder and its CRC map: what is installed is what the
    // list kept where no other account writes states.
    QHash<QString, QByteArray> trusted;
    QString untrusted;
    if (!Services::StagedFileList::loadTrusted(switches ? switches->value(ThinSetupArgsParser::kStagedFiles) : QString(), trusted,
                                     untrusted)) {
        ThinSetupError error(ThinSetupError::kUpdateDataError);
        THINSETUP_ERROR_CONTEXT(&error) << untrusted;
        removeStagedDataJson();
        return error;
    }
    // Each program's signature is checked on root's copy of it, with the other checks, before any
    // installed file changes.
    ThinSetupError error = ThinSetupError::kNoError;
    for (const QString& folder : folders) {
        error = PlatformHelpers::createFolderPath(target + folder);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to create update target folder: " << target + folder;
            return error;
        }
    }

    // Every file is copied and checked under its temporary name before an install file changes: a
    // staged file that fails its check leaves the installed client as it was.
    std::vector<PreparedCopy> prepared;
    CRCMap* map = CRCMapFactory::instance()->getCRCMap(stagedCrcMapPath());
    const bool mapLoaded = map->IsLoaded() || map->Load();
    // The copies run ahead up to the first file that the map or the trusted list does not know,
    // where the list stops.
    std::vector<StagedCopies::Job> jobs;
    std::vector<quint32> crcs;
    std::vector<QByteArray> digests;
    QString unmapped;
    QString unlisted;
    for (const QString& relative : files) {
        if (relative.compare(kTopLevelSkipped, Qt::CaseInsensitive) == 0)
            continue;
        const QString key = Services::StagedFileList::key(relative);
        if (!mapLoaded || !map->Contains(key)) {
            unmapped = relative;
            break;
        }
        const QByteArray listed = trusted.value(key);
        if (listed.isEmpty()) {
            unlisted = relative;
            break;
        }
        StagedCopies::Job job;
        job.relative = relative;
        job.sourcePath = source + relative;
        job.target = target + relative;
        job.signedProgram = isProgram(relative);
        job.digest.hashSha256 = true;
        jobs.push_back(std::move(job));
        crcs.push_back(map->GetCRC(key).crc);
        digests.push_back(listed);
    }
    StagedCopies copies(source, std::move(jobs));
    qint64 copied = 0;
    for (size_t i = 0; i <= copies.size(); ++i) {
        if (i == copies.size()) {
            if (unmapped.isEmpty() && unlisted.isEmpty())
                break;
            error = ThinSetupError::kUpdateDataError;
            if (!unmapped.isEmpty())
                THINSETUP_ERROR_CONTEXT(&error) << "Staged file has no entry in the crc map: " << source + unmapped;
            else
                THINSETUP_ERROR_CONTEXT(&error) << "Staged file is not in the package's list: " << source + unlisted;
        } else {
            StagedCopies::Job& job = copies.take(i);
            CopyCheck check;
            check.checkCrc = true;
            check.crc = crcs[i];
            check.sha256 = digests[i];
            check.signedProgram = job.signedProgram;
            error = job.openError ? copyFailed(job.sourcePath, job.target, job.openError)
                                  : checkCopy(job.failure, job.out, job.digest, check, job.sourcePath, job.target,
                                              job.temporary);
            job.out.reset();
            if (error.isNoError()) {
                prepared.push_back({job.temporary, job.sourcePath, job.target});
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
        CRCMapFactory::instance()->releaseCRCMap(map);
        discardPreparedCopies(prepared);
        // A staged file that no longer matches what was verified is not used again: the next run
        // downloads the update afresh.
        if (error.isType(ThinSetupError::kUpdateDataError))
            removeStagedDataJson();
        return error;
    }
    CRCMapFactory::instance()->releaseCRCMap(map);

    // What is left of the second of grace passes before an installed file is locked or deleted:
    // it lets the programs that use them end. A copy that replaces nothing waits for nobody, and
    // has nothing to lock below.
    const bool replaces = replacesInstalledFiles(target, files, links);
    if (replaces) {
        const auto graceLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            installedFilesGraceEnds - std::chrono::steady_clock::now());
        if (graceLeft.count() > 0)
            oslayer::Sleep(static_cast<oslayer::DWORD>(graceLeft.count()));
    }

    // The installed files change from here on: until the last elevated step has run, a later run
    // counts the client as not installed. A refusal before this point leaves the install as it was.
    error = setVelmarRegistryKey(QStringLiteral("InstallSuccesfull"), QStringLiteral("false"));
    if (!error.isNoError()) {
        discardPreparedCopies(prepared);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to mark the install as begun.";
        return error;
    }

    // Lock every file that will be replaced, then delete them all or none.
    std::map<QString, oslayer::FileHandle> locks;
    ThinSetupError lockError = ThinSetupError::kNoError;
    for (int i = 0; replaces && i < files.size(); ++i) {
        const QString path = target + files[i];
        struct stat st {};
        if (!lstatPath(path, st))
            continue;
        oslayer::FileHandle handle;
        lockError = PlatformHelpers::getFileDeleteHandle(path, handle);
        if (!lockError.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&lockError) << "Unable to obtain a delete lock on: " << path;
            LOG_ERROR << "Unable to lock all updated files for deletion.";
            break;
        }
        if (handle.valid())
            locks.emplace(path, std::move(handle));
    }
    bool deleted = lockError.isNoError();
    for (auto& lock : locks) {
        if (deleted && !oslayer::DeleteFileW(lock.first.toStdU16String())) {
            deleted = false;
            error = ThinSetupError::kFileDeleteError;
            error.code = static_cast<qint32>(oslayer::GetLastError());
        }
        lock.second.Close();
    }
    if (!lockError.isNoError() || !deleted) {
        discardPreparedCopies(prepared);
        if (!lockError.isNoError())
            error = lockError;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to lock or delete all updated files for deletion.";
        return error;
    }

    for (size_t i = 0; i < prepared.size(); ++i) {
        error = moveIntoPlace(prepared[i].temporary, prepared[i].sourcePath, prepared[i].target);
        if (!error.isNoError()) {
            discardPreparedCopies(std::vector<PreparedCopy>(prepared.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                            prepared.end()));
            return error;
        }
    }
    recreateLinks(target, links);
    return ThinSetupError::kNoError;
}

bool UpdateController::replacesInstalledFiles(const QString& target, const QStringList& files,
                                              const QMap<QString, QString>& links)
{
    struct stat st {};
    for (const QString& relative : files)
        if (lstatPath(target + relative, st))
            return true;
    for (auto it = links.constBegin(); it != links.constEnd(); ++it)
        if (lstatPath(target + it.key(), st))
            return true;
    return false;
}

ThinSetupError UpdateController::copyFile(const QString& source, const QString& target, qint64& size)
{
    const oslayer::UniqueFd fd(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid())
        return copyFailed(source, target, errno);
    return copyDescriptor(fd.get(), source, target, CopyCheck(), size);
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
