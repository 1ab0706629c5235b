#include "services/downloader/source/protocols/ContentProtocolUtilities.h"

#include "services/downloader/CFilePath.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/ErrorTranslator.h"
#include "services/downloader/IDownloadRequest.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/MemBuffer.h"
#include "services/downloader/source/io/UnpackTypes.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"
#include "services/escalation/CommandError.h"
#include "services/escalation/IEscalationClient.h"
#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/OpenBeneath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include <algorithm>

#include <unistd.h>

namespace Velmar {
namespace Downloader {

using Velmar::Escalation::IEscalationClient;

namespace {

constexpr qint64 kInitialTail = 8192;
constexpr qint64 kMaxDirectoryFetch = 5242880;

QString prefixOf(const QString& gameTitle, const QString& productId)
{
    return QStringLiteral("[Game Title: ") + gameTitle + QStringLiteral("][ProductID:") + productId
        + QStringLiteral("]");
}

void populateError(const QString& productId, const DownloadErrorInfo& error, int line)
{
    GetTelemetryInterface()->Metric_DL_POPULATE_ERROR(productId.toUtf8().constData(),
                                                      ErrorTranslator::ErrorString(error.type).toUtf8().constData(),
                                                      error.code, __FILE__, static_cast<quint32>(line));
}

void setError(DownloadErrorInfo& error, qint32 type, qint32 code, int line, const char* function)
{
    error.type = type;
    error.code = code;
    error.sourceFile = QStringLiteral(__FILE__);
    error.sourceLine = line;
    error.sourceFunction = QString::fromLatin1(function);
}

// The synchronous-read count of the package protocol: raised for the whole directory fetch.
class PendingReadScope {
public:
    PendingReadScope(QAtomicInt* pending, QWaitCondition* wakeup, QMutex* lock)
        : mPending(pending)
        , mWakeup(wakeup)
        , mLock(lock)
    {
        if (mPending)
            mPending->fetchAndAddOrdered(1);
    }
    ~PendingReadScope()
    {
        if (!mPending)
            return;
        if (mLock) {
            QMutexLocker locker(mLock);
            lower();
        } else {
            lower();
        }
    }

private:
    void lower()
    {
        if (mPending->fetchAndAddOrdered(-1) - 1 < 1 && mWakeup)
            mWakeup->wakeAll();
    }

    QAtomicInt* mPending;
    QWaitCondition* mWakeup;
    QMutex* mLock;
};

// Takes `count` bytes from the request's ready chunks into `target`; false when fewer arrived.
bool takeChunkBytes(IDownloadRequest* request, char* target, qint64 count)
{
    qint64 copied = 0;
    while (copied < count && request->isChunkAvailable()) {
        MemBuffer* chunk = request->chunkData();
        if (!chunk)
            break;
        const qint64 take = std::min<qint64>(chunk->Remaining(), count - copied);
        std::copy_n(reinterpret_cast<const char*>(chunk->GetReadPtr()), take, target + copied);
        copied += take;
        request->chunkConsumed();
    }
    return copied == count;
}

void reportNoDirectory(const QString& prefix, const QString& productId, qint64 contentLength, const QByteArray& held,
                       DownloadErrorInfo& error)
{
    ReportImmediateError(productId, "ReadZipCentralDirectory", QStringLiteral("CouldNotFindZipInfo"), __FUNCTION__,
                   __LINE__);
    LOG_ERROR << prefix
              << "ReadZipCentralDirectory - Could not read Zip file information.  No central directory found.  "
                 "Content length: "
              << contentLength;
    setError(error, ContentDownloadError::ZipContentInvalid, 0, __LINE__, __FUNCTION__);
    populateError(productId, error, __LINE__);
    if (contentLength > 2048)
        return;
    const QString base64 = QString::fromLatin1(held.toBase64());
    LOG_ERROR << prefix << "Zip Directory Raw data: [" << contentLength << "][" << base64 << "]";
    QString context = QStringLiteral("ZipDirectoryRawData$%1$%2$").arg(contentLength).arg(base64);
    context.replace(QLatin1Char('/'), QLatin1Char('_'));
    ReportImmediateError(productId, "ZipDirectoryRawData", context, __FUNCTION__, __LINE__);
}

QString diskPath(const QString& path)
{
    return QString::fromStdString(oslayer::MapWindowsPath(path.toStdString()));
}

// A folder to be made below `root` whose existing part holds no link: the creation must not be
// led out of the package's folder by one.
bool folderPathIsPlain(const QString& root, const QString& folder)
{
    const QString base = QDir::cleanPath(diskPath(root));
    QString current = QDir::cleanPath(diskPath(folder));
    while (current.size() > base.size() && current.startsWith(base)) {
        if (QFileInfo(current).isSymLink())
            return false;
        current = QFileInfo(current).path();
    }
    return true;
}

QString volumePath(const QString& root, const QString& path)
{
    QString rest = path;
    rest.remove(root);
    return CFilePath(path).GetVolume() + QStringLiteral("__") + rest;
}

// The folders of the included entries that do not exist yet, longest first.
QStringList missingFolders(const PackageFile& package, const QString& root)
{
    QStringList folders;
    QSet<QString> seen;
    for (const PackageFileEntry* entry : package.GetEntries()) {
        if (!entry->IsIncluded())
            continue;
        const QString folder = CFilePath::Absolutize(root, entry->GetFileName()).GetDirectory();
        if (!seen.contains(folder) && !QFileInfo(diskPath(folder)).isDir()) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return folders;
}

bool createFolders(const PackageFile& package, const QString& root, const QStringList& folders, bool skipElevation)
{
    QSharedPointer<IEscalationClient> client;
    if (!skipElevation) {
        int error = 0;
        if (!IEscalationClient::quickEscalate(QStringLiteral("PreallocateFiles"), error, client))
            return false;
    }
    QStringList created;
    for (const QString& folder : folders) {
        if (QFileInfo(diskPath(folder)).isDir())
            continue;
        if (!folderPathIsPlain(root, folder)) {
            LOG_ERROR << "Unable to create directory \"" << folder << "\"";
            return false;
        }
        LOG_EVENT << "Attempting to create: " << folder;
        if (skipElevation) {
            QDir().mkpath(diskPath(folder));
            continue;
        }
        const int result = client->createDirectory(folder, QString());
        if (IEscalationClient::evaluateEscalationResult(QStringLiteral("PreallocateFiles (") + folder + ")",
                                                        QStringLiteral("createDirectory"), result,
                                                        client->getSystemError())) {
            created.append(folder);
            continue;
        }
        LOG_ERROR << "Unable to create directory \"" << folder << "\"";
        GetTelemetryInterface()->Metric_DL_ERROR_PREALLOCATE(
            package.GetProductString().toUtf8().constData(), "dir", volumePath(root, folder).toUtf8().constData(),
            static_cast<unsigned>(client->getSystemError()), 0);
        break; // the file step still runs; files in a missing folder fail there
    }
    return true;
}

// Creates the empty file of `entry` below `root` (no link followed, an existing file kept) and
// records it in the map.
bool createEmptyFile(const PackageFile& package, const QString& root, const PackageFileEntry& entry, CRCMap& map,
                     const QString& contentId, const QString& keyPrefix, const QString& jobId)
{
    const QString path = CFilePath::Absolutize(root, entry.GetFileName()).ToString();
    QString relative = entry.GetFileName();
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const std::string rootOnDisk = diskPath(root).toStdString();

    oslayer::BeneathResult found = oslayer::ProbeFileBeneath(rootOnDisk, relative.toStdString());
    if (found.kind == oslayer::BeneathResult::Regular) {
        const QString onDisk = QString::fromStdString(found.path);
        QFile::setPermissions(onDisk, QFile::permissions(onDisk) | QFileDevice::WriteOwner);
    }
    const oslayer::BeneathResult opened = oslayer::OpenRegularFileBeneath(rootOnDisk, relative.toStdString());
    if (opened.fd < 0) {
        const QString why = QString::fromLocal8Bit(strerror(opened.error ? opened.error : EPERM));
        LOG_ERROR << "Unable to set file size of \"" << path << "\" to " << entry.GetUncompressedSize() << ". ("
                  << why << ")";
        GetTelemetryInterface()->Metric_DL_ERROR_PREALLOCATE(
            package.GetProductString().toUtf8().constData(), "file", volumePath(root, path).toUtf8().constData(),
            static_cast<unsigned>(opened.error), static_cast<unsigned>(entry.GetUncompressedSize()));
        return false;
    }
    const QString key = keyPrefix + entry.GetFileName();
    const bool recorded = map.Contains(key) && map.GetCRC(key).size == 0 && map.GetCRC(key).id == contentId;
    if (!recorded) {
        map.AddModify(key, entry.GetFileCRC(), 0, contentId);
        map.SetJobId(key, jobId);
    }
    ::close(opened.fd);
    return true;
}

} // namespace

qint32 CommandErrorToContentDownloadError(int commandError, qint32 fallback)
{
    using namespace Velmar::Escalation;
    switch (commandError) {
    case kCommandErrorNone:
        return 0;
    case kCommandErrorProcessExecutionFailure:
        return ContentDownloadError::EscalationFailureUnknown;
    case kCommandErrorNotElevatedUser:
        return ContentDownloadError::EscalationFailureAdminRequired;
    case kCommandErrorUserCancelled:
        return ContentDownloadError::EscalationFailureUserCancelled;
    case kCommandErrorUACTimedOut:
        return ContentDownloadError::EscalationFailureUACTimedOut;
    case kCommandErrorUACRequestAlreadyPending:
        return ContentDownloadError::EscalationFailureUACRequestAlreadyPending;
    case kCommandErrorCommandFailed:
        return fallback;
    default:
        return ContentDownloadError::EscalationFailureUnknown;
    }
}

qint32 ContentProtocolUtilities::CreateDirectoryAllAccess(const QString& path, int* commandError, int* systemError)
{
    if (commandError)
        *commandError = 0;
    if (systemError)
        *systemError = 0;
    if (path.isEmpty()) {
        LOG_WARNING << "CreateDirectoryAllAccess called with empty directory.";
        return ContentDownloadError::ContentFolderError;
    }
    const QString reason = QStringLiteral("CreateDirectoryAllAccess (") + path + QStringLiteral(")");
    int error = 0;
    QSharedPointer<IEscalationClient> client;
    if (!IEscalationClient::quickEscalate(reason, error, client)) {
        if (commandError)
            *commandError = error;
        // The escalation itself did not happen, whatever it answered: never a success.
        return CommandErrorToContentDownloadError(error, ContentDownloadError::EscalationFailureUnknown);
    }
    const auto* mode = ::RestrictedAccessModeService::instance();
    const QString acl = mode && mode->getRestrictedAccessMode() ? QStringLiteral("D:")
                                                                : QStringLiteral("D:(A;OICI;GA;;;WD)");
    const int result = client->createDirectory(path, acl);
    if (commandError)
        *commandError = result;
    if (IEscalationClient::evaluateEscalationResult(reason, QStringLiteral("createDirectory"), result,
                                                    client->getSystemError()))
        return 0;
    if (systemError)
        *systemError = client->getSystemError();
    return CommandErrorToContentDownloadError(result, ContentDownloadError::ContentFolderError);
}

bool ContentProtocolUtilities::PreallocateFiles(PackageFile& package, CRCMap& map, const QString& contentId,
                                                const QString& keyPrefix, const QString& jobId, bool skipElevation)
{
    const QString root = package.GetDestination();
    for (const PackageFileEntry* entry : package.GetEntries()) {
        if (entry->IsIncluded() && !IsContainedPackageName(entry->GetFileName())) {
            LOG_ERROR << "Unable to create \"" << entry->GetFileName() << "\": it leaves \"" << root << "\"";
            return false;
        }
    }
    const QStringList folders = missingFolders(package, root);
    if (!folders.isEmpty() && !createFolders(package, root, folders, skipElevation))
        return false;

    for (const PackageFileEntry* entry : package.GetEntries()) {
        if (!entry->IsIncluded() || entry->GetUncompressedSize() != 0)
            continue;
        if (CFilePath::Absolutize(root, entry->GetFileName()).IsDirectory())
            continue;
        if (!createEmptyFile(package, root, *entry, map, contentId, keyPrefix, jobId))
            return false;
    }
    return true;
}

bool ContentProtocolUtilities::ReadZipCentralDirectory(IDownloadSession* session, qint64 contentLength,
                                                       const QString& gameTitle, const QString& productId,
                                                       PackageFile& package, int& discCount, DownloadErrorInfo& error,
                                                       QAtomicInt* pending, QWaitCondition* wakeup, QMutex* wakeupLock)
{
    const QString prefix = prefixOf(gameTitle, productId);
    QByteArray held; // the last held.size() bytes of the package
    ZipFileInfo info;
    qint64 start = contentLength - kInitialTail;
    if (start < 0)
        start = contentLength / 2;

    {
        PendingReadScope scope(pending, wakeup, wakeupLock);
        while (start >= 0 && held.size() < kMaxDirectoryFetch) {
            const qint64 n = contentLength - start - held.size();
            if (n <= 0) {
                reportNoDirectory(prefix, productId, contentLength, held, error);
                return false;
            }
            if (held.size() + n > kMaxDirectoryFetch)
                break; // a directory larger than any package of ours is not fetched
            held.prepend(QByteArray(static_cast<int>(n), '\0'));

            const RequestId id = session->createRequest(start, start + n);
            IDownloadRequest* request = session->getRequest(id);
            const bool ok = session->requestAndWait(id, 0);
            if (!ok || !request) {
                if (request && request->errorType() != 0) {
                    setError(error, request->errorType(), request->errorCode(), __LINE__, __FUNCTION__);
                    populateError(productId, error, __LINE__);
                }
                session->closeRequest(id);
                return false;
            }
            if (request->errorType() != 0 || !takeChunkBytes(request, held.data(), n)) {
                session->closeRequest(id);
                continue;
            }

            info.Clear();
            MemBuffer buffer(reinterpret_cast<unsigned char*>(held.data()), static_cast<unsigned>(held.size()), false);
            qint64 required = 0;
            if (info.ReadCentralDirectory(buffer, contentLength, &required)) {
                session->closeRequest(id);
                break;
            }
            if (required >= 0 && required < contentLength) {
                start = required;
                session->closeRequest(id);
                continue;
            }
            ReportImmediateError(productId, "ReadZipCentralDirectory", QStringLiteral("CouldNotReadZipInfo"), __FUNCTION__,
                           __LINE__);
            LOG_ERROR << prefix << "InitializerGetZipFileInfo - Could not read Zip file information";
            setError(error, ContentDownloadError::ContentInvalid, 0, __LINE__, __FUNCTION__);
            populateError(productId, error, __LINE__);
            session->closeRequest(id);
            start = -1;
        }
    }

    package.LoadFromZipFileInfo(info);
    bool result = true;
    if (package.IsEmpty()) {
        ReportImmediateError(productId, "ReadZipCentralDirectory", QStringLiteral("PackageFileIsEmpty"), __FUNCTION__,
                       __LINE__);
        LOG_ERROR << prefix << "InitializerGetZipFileInfo - Error reading ZIP file contents";
        setError(error, ContentDownloadError::ZipContentInvalid, 0, __LINE__, __FUNCTION__);
        populateError(productId, error, __LINE__);
        result = false;
    } else {
        LOG_DEBUG << prefix << "zip contains files: " << package.GetNumberOfFiles();
    }
    discCount = info.discCount;
    LOG_DEBUG << prefix << "Zip num disks: " << discCount;
    return result;
}

bool ContentProtocolUtilities::VerifyPackageFile(const QString& unpackDir, qint64 contentLength,
                                                 const QString& gameTitle, const QString& productId,
                                                 PackageFile& package)
{
    const QString prefix = prefixOf(gameTitle, productId);
    const QList<PackageFileEntry*>& entries = package.GetEntries();
    const CFilePath root(unpackDir);
    for (int i = 0; i < entries.size(); ++i) {
        const PackageFileEntry& entry = *entries[i];
        const CFilePath path = CFilePath::Absolutize(unpackDir, entry.GetFileName());
        // The name rule comes first: a name that only resolves inside the folder ("a/../b") or that
        // the file system reads otherwise is refused before any path is made of it.
        const bool contained = IsContainedPackageName(entry.GetFileName())
            && (path.IsSubdirOf(root) || CFilePath(path.GetDirectory()) == root);
        if (!contained) {
            LOG_ERROR << prefix << "VerifyPackageFile - File \"" << entry.GetFileName()
                      << "\" is invalid (not a subdir of the unpack dir)";
            return false;
        }
        if (!entry.IsDataOffsetVerified())
            continue;
        qint64 next = contentLength;
        if (i + 1 < entries.size()) {
            const PackageFileEntry& following = *entries[i + 1];
            next = following.GetOffsetToHeader() != 0 ? following.GetOffsetToHeader()
                                                      : following.GetOffsetToFileData();
        }
        if (!entry.IsDirectory() && next != 0 && entry.GetOffsetToFileData() + entry.GetCompressedSize() > next) {
            LOG_ERROR << prefix << "VerifyPackageFile - File \"" << entry.GetFileName() << "\" has invalid offsets";
            return false;
        }
    }
    return true;
}

bool RemoveDirectoryRecursive(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        return true;
    const QFileInfoList items = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                  QDir::DirsFirst);
    for (const QFileInfo& item : items) {
        const bool removed = item.isDir() && !item.isSymLink() ? RemoveDirectoryRecursive(item.filePath())
                                                               : QFile::remove(item.filePath());
        if (!removed)
            return false;
    }
    return dir.rmdir(path);
}

void ReportImmediateError(const QString& productId, const char* name, const QString& context, const char* function,
                          int line)
{
    GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(productId.toUtf8().constData(), name,
                                                       context.toUtf8().constData(), function,
                                                       static_cast<quint32>(line), 0);
}

} // namespace Downloader
} // namespace Velmar
