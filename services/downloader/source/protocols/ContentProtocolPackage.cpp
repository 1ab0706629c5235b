// The package protocol's object: construction, configuration, exclusions, paths, and the parts of
// a transfer that are not part of this build yet.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/downloader/CFilePath.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/StringHelpers.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"

#include "support/io/FnMatch.h"

#include <QDir>
#include <QFile>

namespace Velmar {
namespace Downloader {

namespace {

std::atomic<int> gPauseCancelIntervalMs {60000};
std::atomic<int> gCheckDiskIntervalMs {5000};

QString normalisedPattern(QString pattern)
{
    pattern.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (pattern.startsWith(QLatin1Char('/')))
        pattern.remove(0, 1);
    return pattern;
}

bool isWildcard(const QString& pattern)
{
    return pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?')) || pattern.contains(QLatin1Char('['));
}

QString slashed(QString name)
{
    return name.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool wildcardMatches(const QString& pattern, const QString& name)
{
    using Yarro::IO::FnMatch;
    return Yarro::IO::FnMatch(reinterpret_cast<const char16_t*>(pattern.utf16()),
                              reinterpret_cast<const char16_t*>(name.utf16()),
                              FnMatch::PathName | FnMatch::CaseFold | FnMatch::SlashSeparator);
}

// Whether a normalised exclusion pattern of any of the three kinds matches an entry name.
bool patternMatches(const QString& pattern, const QString& name)
{
    const QString entry = slashed(name);
    if (isWildcard(pattern))
        return wildcardMatches(pattern, entry);
    if (pattern.endsWith(QLatin1Char('/')))
        return entry.startsWith(pattern, Qt::CaseInsensitive);
    return entry.compare(pattern, Qt::CaseInsensitive) == 0;
}

} // namespace

ContentProtocolPackage::ContentProtocolPackage(const QString& productId, const QString& workingDirectory,
                                               const QString& crcPathPrefix, const SessionWeakRef& session)
    : IContentProtocol(productId, session)
    , mTransferStats(QStringLiteral("Package Protocol"), productId)
    , mPatchBuilderStats(QStringLiteral("Patch Builder"), productId)
{
    mHasSession = !session.toStrongRef().isNull();

    mWorkingDirectory = workingDirectory.trimmed();
    if (!mWorkingDirectory.endsWith(QDir::separator()))
        mWorkingDirectory += QDir::separator();

    mCrcPathPrefix = crcPathPrefix.trimmed();
    mCrcPathPrefix.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (mCrcPathPrefix.startsWith(QLatin1Char('/')))
        mCrcPathPrefix.remove(0, 1);
    if (mCrcPathPrefix == QLatin1String("/"))
        mCrcPathPrefix.clear();
    if (!mCrcPathPrefix.isEmpty() && !mCrcPathPrefix.endsWith(QLatin1Char('/')))
        mCrcPathPrefix += QLatin1Char('/');

    qRegisterMetaType<Content::DynamicDownloadChunkRequirementT>("Velmar::Downloader::Content::DynamicDownloadChunkRequirementT");
    qRegisterMetaType<Content::DynamicDownloadChunkStateT>("Velmar::Downloader::Content::DynamicDownloadChunkStateT");
    qRegisterMetaType<QVector<int>>("QVector<int>");
    qRegisterMetaType<QSet<QString>>("QSet<QString>");
    qRegisterMetaType<RequestId>("RequestId");
    qRegisterMetaType<UnpackStreamFileId>("UnpackStreamFileId");
    qRegisterMetaType<DiffFileId>("DiffFileId");
    qRegisterMetaType<DiffFileErrorList>("DiffFileErrorList");

    mCheckDiskTimer.setParent(this);
    mPauseCancelTimer.setParent(this);
    mProgressUpdateTimer.setParent(this);
    connect(&mCheckDiskTimer, &QTimer::timeout, this, &ContentProtocolPackage::onCheckDiskTimeOut, Qt::UniqueConnection);
    connect(&mPauseCancelTimer, &QTimer::timeout, this, &ContentProtocolPackage::onPauseCancelTimeOut,
            Qt::UniqueConnection);
    connect(&mProgressUpdateTimer, &QTimer::timeout, this, &ContentProtocolPackage::onProgressUpdateTimeOut,
            Qt::QueuedConnection);
}

ContentProtocolPackage::~ContentProtocolPackage()
{
    ClearRunState(true);
    // The timers are members: they must not be deleted again as children.
    mCheckDiskTimer.setParent(nullptr);
    mPauseCancelTimer.setParent(nullptr);
    mProgressUpdateTimer.setParent(nullptr);
}

void ContentProtocolPackage::setTimerIntervalsForTesting(int pauseCancelMs, int checkDiskMs)
{
    gPauseCancelIntervalMs = pauseCancelMs > 0 ? pauseCancelMs : 60000;
    gCheckDiskIntervalMs = checkDiskMs > 0 ? checkDiskMs : 5000;
}

int ContentProtocolPackage::pauseCancelInterval()
{
    return gPauseCancelIntervalMs.load();
}

int ContentProtocolPackage::checkDiskInterval()
{
    return gCheckDiskIntervalMs.load();
}

// ---- configuration ----

void ContentProtocolPackage::SetUnpackDirectory(const QString& path)
{
    mUnpackDirectory = path;
    if (!mUnpackDirectory.endsWith(QDir::separator()))
        mUnpackDirectory += QDir::separator();
    LOG_EVENT << "Set Unpack Directory: " << mUnpackDirectory;
}

void ContentProtocolPackage::SetUpdateFlag(bool update, bool mandatory)
{
    mUpdateFlag = update;
    mMandatoryFlag = mandatory;
    LOG_EVENT << logPrefix() << "Setting update flag to " << update << " and mandatory flag to " << mandatory;
}

void ContentProtocolPackage::SetRepairFlag(bool repair)
{
    mRepairFlag = repair;
    LOG_EVENT << logPrefix() << "Setting repair flag to " << repair;
}

void ContentProtocolPackage::SetSafeCancelFlag(bool safeCancel)
{
    mSafeCancelFlag = safeCancel;
    LOG_EVENT << logPrefix() << "Setting safe cancel flag to " << safeCancel;
}

void ContentProtocolPackage::SetDynamicDownloadFlag(bool dynamic)
{
    mDynamicDownloadFlag = dynamic;
    LOG_EVENT << logPrefix() << "Setting dynamic download flag to " << dynamic;
}

void ContentProtocolPackage::SetDifferentialFlag(bool differential, const QString& syncPackageUrl)
{
    if (differential && !syncPackageUrl.isEmpty()) {
        mSyncPackageUrl = syncPackageUrl;
        mDifferentialFlag = true;
    } else if (differential) {
        mDifferentialFlag = false;
    } else {
        mSyncPackageUrl.clear();
        mDifferentialFlag = false;
    }
    LOG_EVENT << logPrefix() << "Setting differential update flag to " << differential;
}

void ContentProtocolPackage::SetCrcMapKey(const QString& key)
{
    if (key.isEmpty()) {
        LOG_ERROR << "CRC map key was empty for content: " << mProductId;
        return;
    }
    mCrcMapKey = CRCMap::GetCRCMapFriendlyContentIdHash(key);
}

void ContentProtocolPackage::SetExcludes(const QStringList& patterns)
{
    LOG_EVENT << logPrefix() << "Setting Excludes";
    if (!mPackageFile)
        return;
    QSet<QString> files;
    for (const QString& raw : patterns) {
        const QString pattern = normalisedPattern(raw);
        if (isWildcard(pattern)) {
            for (PackageFileEntry* entry : mPackageFile->GetEntries()) {
                if (wildcardMatches(pattern, slashed(entry->GetFileName()))) {
                    LOG_DEBUG << logPrefix() << "Pattern: \"" << pattern << "\" matches filename: \""
                              << entry->GetFileName() << "\" - Excluding.";
                    entry->SetIncluded(false);
                }
            }
        } else if (pattern.endsWith(QLatin1Char('/'))) {
            LOG_DEBUG << logPrefix() << "Excluding Whole Directory: \"" << pattern << "\"";
            for (PackageFileEntry* entry : mPackageFile->GetEntries())
                if (patternMatches(pattern, entry->GetFileName()))
                    entry->SetIncluded(false);
        } else {
            files.insert(pattern.toLower());
        }
    }
    if (files.isEmpty())
        return;
    for (PackageFileEntry* entry : mPackageFile->GetEntries()) {
        const QString name = slashed(entry->GetFileName()).toLower();
        if (entry->IsIncluded() && files.remove(name))
            entry->SetIncluded(false);
    }
    for (const QString& left : files)
        LOG_WARNING << logPrefix() << "Unable to exclude: " << left;
}

void ContentProtocolPackage::SetAutoExcludesFromIncludeList(const QStringList& candidates, const QStringList& includes)
{
    if (!mPackageFile)
        return;
    QSet<QString> included;
    for (const QString& raw : includes) {
        const QString pattern = normalisedPattern(raw);
        for (const PackageFileEntry* entry : mPackageFile->GetEntries())
            if (patternMatches(pattern, entry->GetFileName()))
                included.insert(entry->GetFileName().toLower());
    }
    for (const QString& raw : candidates) {
        const QString pattern = normalisedPattern(raw);
        for (PackageFileEntry* entry : mPackageFile->GetEntries())
            if (patternMatches(pattern, entry->GetFileName()) && !included.contains(entry->GetFileName().toLower()))
                entry->SetIncluded(false);
    }
}

// ---- paths ----

QString ContentProtocolPackage::GetCRCMapFilename() const
{
    return CFilePath::Absolutize(mWorkingDirectory, QStringLiteral("map.crc")).ToString();
}

QString ContentProtocolPackage::GetCRCMapFilePath(const QString& path) const
{
    return mCrcPathPrefix.isEmpty() ? path : mCrcPathPrefix + path;
}

QString ContentProtocolPackage::GetPackageManifestFilename() const
{
    QString name = mProductId;
    StringHelpers::StripReservedCharactersFromFilename(name);
    return CFilePath::Absolutize(mWorkingDirectory, name + QStringLiteral(".pkg")).ToString();
}

QString ContentProtocolPackage::GetFileFullPath(const QString& path) const
{
    return CFilePath::Absolutize(mUnpackDirectory, path).ToString();
}

bool ContentProtocolPackage::IsPathAvailable(const QString& path)
{
    QString local = path;
    local.remove(QStringLiteral("file:///"));
    local.remove(QStringLiteral("file://"));
    local.remove(QStringLiteral("file:"));
    const bool drive = local.size() > 1 && local.at(1) == QLatin1Char(':');
    if (drive) {
        // A drive letter names its folder in the machine root.
        CFilePath mapped(local);
        mapped.MakeAbsolute();
        local = mapped.ToString();
    } else if (local != path && !local.startsWith(QLatin1Char('/'))) {
        // Stripping the scheme took the root of a local file's URL with it.
        local.prepend(QLatin1Char('/'));
    }
    QFile file(local);
    const bool opened = file.open(QIODevice::ReadOnly);
    file.close();
    return opened;
}

void ContentProtocolPackage::GetFileDetails(const QString& path, bool, bool& exists, qint64& size, bool& third)
{
    size = 0;
    exists = EnvUtils::GetFileDetailsNative(path, size);
    if (!exists)
        size = 0;
    third = false;
}

QString ContentProtocolPackage::GetStagedFilename(const QString& name)
{
    return name + QStringLiteral("_Pkg_STAGED");
}

bool ContentProtocolPackage::ShouldStageFile(const QString& name) const
{
    return mUpdateFlag || mDynamicDownloadFlag || name.endsWith(QStringLiteral(".exe"));
}

void ContentProtocolPackage::signalError(qint32 type, qint32 code, int line, const char* function)
{
    DownloadErrorInfo error;
    error.type = type;
    error.code = code;
    error.sourceFile = QStringLiteral(__FILE__);
    error.sourceLine = line;
    error.sourceFunction = QString::fromLatin1(function);
    emit IContentProtocol_Error(error);
}

} // namespace Downloader
} // namespace Velmar
