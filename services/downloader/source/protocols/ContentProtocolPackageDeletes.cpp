// The package protocol's tidying: the owner's deletes and the files the content no longer holds
// after an update or repair, the leftovers of staging, empty folders, and what a cancelled job
// wrote. Names come from patterns, CRC map keys and the saved manifest, all from outside: each is
// resolved below the unpack folder without following links, and one that would leave it is
// skipped with a warning.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/common/DiskUtil.h"
#include "services/downloader/CFilePath.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/downloader/source/io/UnpackTypes.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/downloader/source/protocols/PatchBuilder.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"

#include "support/io/FnMatch.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Velmar {
namespace Downloader {

namespace {

using Beneath = ContentProtocolPackage::PathBelow;

Beneath findBeneath(const QString& root, const QString& relative, QString& path)
{
    return ContentProtocolPackage::FindPathBelow(root, relative, path);
}

// The characters that the matcher reads as wildcards, taken literally.
QString literalForMatch(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            out += QLatin1Char('[') + QString(c) + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

bool hasWildcard(const QString& text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) || text.contains(QLatin1Char('['));
}

bool matchesPath(const QString& pattern, const QString& path)
{
    using Yarro::IO::FnMatch;
    return Yarro::IO::FnMatch(reinterpret_cast<const char16_t*>(pattern.utf16()),
                              reinterpret_cast<const char16_t*>(path.utf16()),
                              FnMatch::PathName | FnMatch::CaseFold | FnMatch::SlashSeparator);
}

void deleteIfPresent(const QString& path)
{
    QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return;
    Velmar::Util::DiskUtil::DeleteFileWithRetry(path);
}

} // namespace

ContentProtocolPackage::PathBelow ContentProtocolPackage::FindPathBelow(const QString& root, const QString& relative,
                                                                        QString& path)
{
    QString name = relative;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!IsContainedPackageName(name))
        return PathBelow::Refused;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString top = QDir::cleanPath(root);
    QString current = top;
    int index = 0;
    for (const QString& part : parts) {
        ++index;
        if (part == QLatin1String("."))
            continue;
        QString candidate = current + QLatin1Char('/') + part;
        QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink()) {
            const QStringList listed = QDir(current).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                               | QDir::NoDotAndDotDot);
            const auto match = std::find_if(listed.begin(), listed.end(), [&](const QString& entry) {
                return entry.compare(part, Qt::CaseInsensitive) == 0;
            });
            if (match == listed.end())
                return PathBelow::Missing;
            candidate = current + QLatin1Char('/') + *match;
            info = QFileInfo(candidate);
        }
        if (info.isSymLink())
            return PathBelow::Refused;
        if (index < parts.size() && !info.isDir())
            return PathBelow::Missing;
        current = candidate;
    }
    // A name that comes back to the folder itself never stands for it.
    if (current == top)
        return PathBelow::Refused;
    path = current;
    QFileInfo last(current);
    if (last.isDir())
        return PathBelow::Folder;
    return last.isFile() ? PathBelow::File : PathBelow::Refused;
}

bool ContentProtocolPackage::ProcessDeletes()
{
    if (mDeletes.isEmpty()) {
        LOG_EVENT << "Processing Deletes - Nothing specified to delete.";
        return true;
    }
    LOG_EVENT << "Processing Deletes";
    QString root = mUnpackDirectory;
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    int files = 0;
    int folders = 0;

    QList<QFileInfo> listed;
    bool scanned = false;
    for (const QString& raw : mDeletes) {
        QString pattern = raw;
        pattern.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!IsContainedPackageName(pattern)) {
            LOG_WARNING << "Delete pattern leaves the game folder, skipped: " << raw;
            continue;
        }
        if (hasWildcard(pattern) && !scanned) {
            LOG_EVENT << "Delete patterns contain wildcards.  Scanning game folder: " << mUnpackDirectory;
            EnvUtils::ScanFolders(mUnpackDirectory, listed);
            scanned = true;
        }
        const QString path = root + pattern;
        if (!hasWildcard(pattern)) {
            QString found;
            const Beneath kind = findBeneath(root, pattern, found);
            if (kind == Beneath::Refused) {
                LOG_WARNING << "Delete pattern reaches through a link, skipped: " << raw;
                continue;
            }
            if (pattern.endsWith(QLatin1Char('/'))) {
                if (kind != Beneath::Folder)
                    continue;
                LOG_EVENT << "Deleting Folder:" << path;
                if (EnvUtils::DeleteFolderIfPresent(found, false, true, nullptr, nullptr))
                    ++folders;
                else
                    LOG_ERROR << "Failed to delete folder: " << path;
            } else if (kind == Beneath::File) {
                LOG_EVENT << "Deleting File:" << path;
                if (Velmar::Util::DiskUtil::DeleteFileWithRetry(found))
                    ++files;
            }
            continue;
        }
        // The unpack folder's own name is taken literally; only the pattern's wildcards match.
        const QString matcher = literalForMatch(root) + pattern;
        for (const QFileInfo& item : listed) {
            if (item.isSymLink() || !item.isFile())
                continue;
            const QString candidate = item.absoluteFilePath();
            if (!matchesPath(matcher, candidate) || !QFileInfo::exists(candidate))
                continue;
            LOG_EVENT << "Deleting File: \"" << candidate << "\"";
            if (QFile::remove(candidate))
                ++files;
            else
                LOG_ERROR << "Failed to delete file: \"" << candidate << "\"";
        }
        for (const QFileInfo& item : listed) {
            if (item.isSymLink() || !item.isDir())
                continue;
            const QString candidate = item.absoluteFilePath();
            if (!matchesPath(matcher, candidate) || !QFileInfo::exists(candidate))
                continue;
            LOG_EVENT << "Deleting Folder: \"" << candidate << "\"";
            if (QDir().rmdir(candidate))
                ++folders;
            else
                LOG_ERROR << "Failed to remove folder \"" << candidate << "\"";
        }
    }
    LOG_EVENT << "Processing Deletes Completed.  Files Deleted:" << files << " Folders Deleted:" << folders;
    return true;
}

void ContentProtocolPackage::RemoveUnusedFiles()
{
    LOG_EVENT << "Deleting Unused Files";
    if (!mCrcMap)
        return;
    bool changed = false;
    const QStringList keys = mCrcMap->GetAllKeys();
    for (const QString& key : keys) {
        const CRCMapData data = mCrcMap->GetCRC(key);
        if (data.id.isEmpty() || data.id != mCrcMapKey)
            continue;
        QString relative = key;
        if (!mCrcPathPrefix.isEmpty() && relative.startsWith(mCrcPathPrefix, Qt::CaseInsensitive))
            relative.remove(0, mCrcPathPrefix.size());
        if (mPackageFile && mPackageFile->GetEntry(relative, false))
            continue;
        QString found;
        const Beneath kind = findBeneath(mUnpackDirectory, relative, found);
        if (kind == Beneath::Refused) {
            LOG_WARNING << "Unused file outside the game folder or behind a link, not deleted: " << key;
        } else if (kind == Beneath::File) {
            LOG_EVENT << "Deleting unused file:" << found;
            Velmar::Util::DiskUtil::DeleteFileWithRetry(found);
        }
        mCrcMap->Remove(key);
        changed = true;
    }
    if (changed && !mCrcMap->Save())
        LOG_ERROR << "Unable to save CRCMap after removing unused files";
}

void ContentProtocolPackage::DeleteStagedFileData(const PackageFile& package)
{
    for (PackageFileEntry* entry : package.GetEntries()) {
        if (!entry->IsIncluded() || entry->IsDirectory() || !ShouldStageFile(entry->GetFileName()))
            continue;
        const QString staged = GetStagedFilename(entry->GetFileName());
        QString full;
        const Beneath kind = findBeneath(mUnpackDirectory, staged, full);
        if (kind == Beneath::Refused) {
            LOG_WARNING << logPrefix() << "Staged file outside the game folder or behind a link, not deleted: " << staged;
            continue;
        }
        if (kind == Beneath::File)
            Velmar::Util::DiskUtil::DeleteFileWithRetry(full);
        deleteIfPresent(UnpackStreamFile::GetDecompressorFilename(kind == Beneath::File ? full : GetFileFullPath(staged)));
        PatchBuilder::ClearTempFilesForEntry(mUnpackDirectory, entry->GetFileName(), staged);
    }
}

void ContentProtocolPackage::DeleteEmptyFolders(const PackageFile& package)
{
    const QString root = QDir::cleanPath(mUnpackDirectory);
    QStringList folders;
    QSet<QString> seen;
    for (PackageFileEntry* entry : package.GetEntries()) {
        if (!entry->IsIncluded() || !IsContainedPackageName(entry->GetFileName()))
            continue;
        const QString folder = CFilePath(GetFileFullPath(entry->GetFileName())).GetDirectory();
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& start : folders) {
        QString folder = QDir::cleanPath(start);
        // Only folders strictly below the unpack folder are tried here.
        while (folder.size() > root.size() && folder.startsWith(root + QLatin1Char('/'))) {
            if (!QFileInfo(folder).isSymLink() && QDir().rmdir(folder))
                LOG_DEBUG << logPrefix() << "Removed folder \"" << folder << "\"";
            folder = QDir::cleanPath(folder + QLatin1Char('/') + QStringLiteral(".."));
        }
    }
    if (QDir().rmdir(root))
        LOG_DEBUG << logPrefix() << "Removed folder \"" << root << "\"";
    else
        LOG_DEBUG << logPrefix() << "Couldn't remove folder \"" << root << "\"";
}

void ContentProtocolPackage::CleanupFreshInstallData()
{
    LOG_EVENT << logPrefix() << "Cleaning all installation data from fresh install.";
    mDiscCount = 1;
    mCurrentDisc = 0;
    mRequestedDisc = 0;
    mFileStartDisc.clear();
    mDiscContentLengths.clear();
    mDataOffsetCache.clear();
    const QString manifest = GetPackageManifestFilename();
    PackageFile package;
    if (!package.LoadFromManifest(manifest)) {
        LOG_ERROR << logPrefix() << "Failed to load package manifest [" << manifest << "] for installation file cleanup.";
        GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(
            mProductId.toUtf8().constData(), "Cleanup Failed",
            QStringLiteral("Failed to load package manifest %1").arg(manifest).toUtf8().constData(), __FUNCTION__,
            __LINE__, 0);
    } else {
        DeleteStagedFileData(package);
        LOG_EVENT << logPrefix() << "Cleaning up - Package contains " << package.GetEntries().size() << " entries\n";
        deleteIfPresent(manifest);
        deleteIfPresent(GetCRCMapFilename());
        for (PackageFileEntry* entry : package.GetEntries()) {
            if (!entry->IsIncluded() || entry->IsDirectory())
                continue;
            QString full;
            const Beneath kind = findBeneath(mUnpackDirectory, entry->GetFileName(), full);
            if (kind == Beneath::Refused) {
                LOG_WARNING << logPrefix() << "Package file outside the game folder or behind a link, not deleted: "
                            << entry->GetFileName();
                continue;
            }
            if (kind == Beneath::File)
                Velmar::Util::DiskUtil::DeleteFileWithRetry(full);
            deleteIfPresent(UnpackStreamFile::GetDecompressorFilename(kind == Beneath::File ? full : GetFileFullPath(entry->GetFileName())));
        }
        DeleteEmptyFolders(package);
    }
    LOG_EVENT << logPrefix() << "CleanupFreshInstallData complete.";
}

void ContentProtocolPackage::CleanupUpdateRepairData()
{
    LOG_EVENT << logPrefix() << "Cleaning all staged data from " << (mUpdateFlag ? "update" : "repair");
    if (mProtocolState == ContentProtocolInitialized)
        return;
    const QString manifest = GetPackageManifestFilename();
    PackageFile package;
    if (!package.LoadFromManifest(manifest)) {
        LOG_ERROR << logPrefix() << "Failed to load package manifest [" << manifest << "] for staged file cleanup.";
        GetTelemetryInterface()->Metric_DL_IMMEDIATE_ERROR(
            mProductId.toUtf8().constData(), "Cleanup UpdateRepair Failed",
            QStringLiteral("Failed to load package manifest %1").arg(manifest).toUtf8().constData(), __FUNCTION__,
            __LINE__, 0);
        return;
    }
    DeleteStagedFileData(package);
    DeleteEmptyFolders(package);
    LOG_EVENT << logPrefix() << "CleanupUpdateRepairData complete.";
}

} // namespace Downloader
} // namespace Velmar
