// Staged data: the manifest "stagedupdate.json", the CRC map "map.crc" of the Staged folder, the
// bookkeeping around an unpack into it, its verification and the listing of its files for the copy.
//
// Every account may write the SelfUpdate tree, so its walks never follow a link: a link is listed
// (or removed) as the link it is, and a file is reached only through real folders below the Staged
// folder. Keys of the CRC map are lower-cased; they find the file whatever its letter case on disk.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/SharedCrcMap.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "oslayer/CaseInsensitivePath.h"
#include "oslayer/OpenBeneath.h"
#include "services/downloader/CRCMap.h"
#include "services/log/Logger.h"
#include "services/selfupdate/StagedFileList.h"
#include "services/selfupdate/SelfUpdateStateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sys/stat.h>

namespace Velmar {
namespace ThinSetup {

using Downloader::CRCMap;
using Services::StateFileRead;
using Services::readSelfUpdateStateFile;
using Services::replaceSelfUpdateStateFile;
using Services::stagedUpdateManifestText;
using Services::parseStagedUpdateManifest;
using Services::isStateFileWriteFailure;
using Services::selfUpdateEntryPresent;

namespace {

struct StagedEntry {
    enum Kind { File, Folder, Link };
    Kind kind = File;
    QString path;     // as on disk
    QString relative; // below the walked folder, "/"-separated, case kept
    qint64 size = 0;
};

bool isRealFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void walkFolder(const QString& folder, const QString& relativeFolder, QList<StagedEntry>& out)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        StagedEntry entry;
        entry.path = info.filePath();
        entry.relative = relativeFolder.isEmpty() ? info.fileName() : relativeFolder + QLatin1Char('/') + info.fileName();
        if (info.isSymLink()) {
            entry.kind = StagedEntry::Link;
            out << entry;
        } else if (info.isDir()) {
            entry.kind = StagedEntry::Folder;
            out << entry;
            walkFolder(entry.path, entry.relative, out);
        } else if (info.isFile()) {
            entry.size = info.size();
            out << entry;
        }
    }
}

// Everything below `root`, never entering a link. A root that is not a real folder (missing, or a
// link to one) has nothing below it.
QList<StagedEntry> walkWithoutLinks(QString root)
{
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    QList<StagedEntry> entries;
    if (isRealFolder(root))
        walkFolder(root, QString(), entries);
    return entries;
}

// The Staged folder as a link to somewhere else is never walked through; the link itself goes.
void removeStagedFolderLink(const QString& folder)
{
    if (isRealFolder(folder) || !selfUpdateEntryPresent(folder))
        return;
    if (PlatformHelpers::deleteFileRobust(folder).isNoError())
        LOG_WARNING << "Staged update location was not a folder and was removed: " << folder;
    else
        LOG_WARNING << "Unable to remove staged update location that is not a folder: " << folder;
}

// Runtime libraries and the log file that may sit in the Staged folder without belonging to the
// package, as the verification and the recording see them.
bool isIgnoredWhenVerifying(const QString& lowerRelative)
{
    static const char* const kEndings[] = {"ucrtbase.dll", "msvcp140.dll", "vcruntime140.dll", "debug.log"};
    if (lowerRelative.contains(QLatin1String("api-ms-win-")))
        return true;
    for (const char* ending : kEndings)
        if (lowerRelative.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

// The same files as the copy's listing sees them.
bool isIgnoredWhenListing(const QString& relative)
{
    static const char* const kNames[] = {"msvcp140.dll", "vcruntime140.dll", "ucrtbase.dll"};
    if (relative.startsWith(QLatin1String("api-ms-win-"), Qt::CaseInsensitive))
        return true;
    for (const char* name : kNames)
        if (relative.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return QFileInfo(relative).fileName().compare(QLatin1String("debug.log"), Qt::CaseInsensitive) == 0;
}

bool isAsciiText(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

// The regular file that `relative` names below `folder`, found without regard to case and without
// passing through a link; false when there is none.
bool findStagedFile(const QString& folder, const QString& relative, oslayer::BeneathResult& found)
{
    const std::string wanted = relative.toStdString();
    if (!isRealFolder(folder) || !oslayer::IsContainedRelativePath(wanted))
        return false;
    found = oslayer::ProbeFileBeneath(QFile::encodeName(folder).toStdString(), wanted);
    return found.kind == oslayer::BeneathResult::Regular;
}

// Loads the staged CRC map for a check; kNoError, or the error that ends the check.
ThinSetupError loadStagedCrcMap(const QString& mapPath, SharedCrcMap& map)
{
    if (!QFileInfo::exists(mapPath)) {
        ThinSetupError error(ThinSetupError::kCriticalFileNotFound);
        THINSETUP_ERROR_CONTEXT(&error) << "No crc map found for staged data verification.";
        return error;
    }
    // Only a regular file is read: a pipe put at the name would make the load wait for ever.
    if (!isRegularFile(mapPath) || !map->Load()) {
        ThinSetupError error(ThinSetupError::kFileReadError);
        THINSETUP_ERROR_CONTEXT(&error) << "Staged data crc map could not be loaded.";
        return error;
    }
    return ThinSetupError::kNoError;
}

// The manifest or the CRC map removed when present; the deletion's error.
ThinSetupError removeSelfUpdateFile(const QString& path, const char* removed, const char* failed)
{
    if (!selfUpdateEntryPresent(path))
        return ThinSetupError::kNoError;
    ThinSetupError error = PlatformHelpers::deleteFileRobust(path);
    if (error.isNoError())
        LOG_EVENT << removed << path;
    else
        THINSETUP_ERROR_CONTEXT(&error) << failed << path;
    return error;
}

} // namespace

bool UpdateController::lookForStagedData()
{
    stagedDataFolder = stagedFolder() + QLatin1Char('/');
    stagedDataError = ThinSetupError::kNoError;
    const QString path = stagedManifestPath();
    QByteArray content;
    const StateFileRead read = readSelfUpdateStateFile(path, content);
    if (read == StateFileRead::Missing)
        return false;
    if (read == StateFileRead::Unreadable) {
        LOG_WARNING << "Unable to open staged update manifest from: " << path;
        PlatformHelpers::deleteFileRobust(path);
        return false;
    }
    QJsonParseError parseError;
    QString version;
    if (!parseStagedUpdateManifest(content, version, parseError)) {
        LOG_WARNING << "Unable to parse staged update manifest from: " << path;
        LOG_WARNING << "JSON Parse Error: " << parseError.errorString() << " At offset: " << parseError.offset;
        PlatformHelpers::deleteFileRobust(path);
        return false;
    }
    stagedDataVersion = version;
    const QString target = availableUpdate.version;
    if (version.compare(target, Qt::CaseInsensitive) != 0) {
        LOG_WARNING << "Found staged update data for version: " << version
                    << " but autopatch reports target version: " << target;
        return false;
    }
    LOG_EVENT << "Found staged update data for version: " << version;
    if (!switchGiven(ThinSetupArgsParser::kHandoff) && !safeToUseStagedData())
        return false;
    stagedDataError = verifyStagedData(version);
    if (stagedDataError.isNoError()) {
        LOG_EVENT << "Verified staged update data for version: " << version;
        return true;
    }
    LOG_WARNING << "Found staged update data for version: " << version << " but it could not be verified.";
    return false;
}

ThinSetupError UpdateController::verifyStagedData(const QString& target)
{
    const QString mapPath = stagedCrcMapPath();
    SharedCrcMap map(mapPath);
    ThinSetupError error = loadStagedCrcMap(mapPath, map);
    if (!error.isNoError())
        return error;
    LOG_EVENT << "Verifying staged data against crc map at: " << mapPath;

    const QString folder = stagedFolder();
    removeStagedFolderLink(folder);
    // The walk has every file's size: an ASCII key that names exactly one of the files kept takes
    // it from there, any other key is looked for on its own (names beyond ASCII match by their
    // folding there). A name that two files share in other letter case has no size here (-1).
    QHash<QString, qint64> walkedSizes;
    for (const StagedEntry& entry : walkWithoutLinks(folder)) {
        if (entry.kind != StagedEntry::File)
            continue;
        const QString relative = entry.relative.toLower();
        if (isIgnoredWhenVerifying(relative) || map->Contains(relative)) {
            walkedSizes.insert(relative, walkedSizes.contains(relative) ? -1 : entry.size);
            continue;
        }
        if (PlatformHelpers::deleteFileRobust(entry.path).isNoError())
            LOG_EVENT << "Non-update file removed from staged update location: " << relative;
        else
            LOG_WARNING << "Unable to remove file from staged update location: " << relative;
    }

    for (const QString& key : map->GetAllKeys()) {
        const auto walked = walkedSizes.constFind(key);
        oslayer::BeneathResult found;
        if (walked != walkedSizes.constEnd() && walked.value() >= 0 && isAsciiText(key)) {
            found.size = walked.value();
        } else if (!findStagedFile(folder, key, found)) {
            error = ThinSetupError::kCriticalFileNotFound;
            THINSETUP_ERROR_CONTEXT(&error) << "File missing during staged data verification: " << key;
            return error;
        }
        const qint64 expected = map->GetCRC(key).size;
        if (found.size != expected) {
            error = ThinSetupError::kUpdateDataError;
            THINSETUP_ERROR_CONTEXT(&error)
                << "Staged update file had the wrong size during update data verification: " << key
                << " Size: " << static_cast<qint64>(found.size) << " Expected: " << expected;
            return error;
        }
    }

    const QString criticalFiles[] = {clientExecutableName, productName + QStringLiteral("ThinSetupInternal.exe"),
                                     productName + QStringLiteral("Client.dll")};
    for (const QString& name : criticalFiles) {
        const QString path = folder + QLatin1Char('/') + name;
        oslayer::BeneathResult found;
        if (!findStagedFile(folder, name, found)) {
            LOG_WARNING << "Critical file missing from staged update data.  File: " << path;
            continue;
        }
        QString version;
        error = PlatformHelpers::getBinaryVersionPC(QString::fromStdString(found.path), version);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to get file version data for staged update file.  File: " << path;
            return error;
        }
        if (version != target) {
            error = ThinSetupError::kUpdateDataError;
            THINSETUP_ERROR_CONTEXT(&error) << "Staged update file does not match target version: " << path
                                            << " Version: " << version << " Target Version: " << target;
            return error;
        }
        LOG_EVENT << "Staged update file matches target version: " << path << " Version: " << target;
    }
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::updateUnpackStart()
{
    ThinSetupError error = removeStagedDataJson();
    if (error.isNoError())
        error = removedStagedDataCrcMap();
    if (error.isNoError())
        error = removeStagedData();
    if (!error.isNoError())
        THINSETUP_ERROR_CONTEXT(&error) << "Unpack start operations failed.";
    return error;
}

ThinSetupError UpdateController::removeStagedDataJson()
{
    return removeSelfUpdateFile(stagedManifestPath(), "Removed staged data manifest at: ",
                                "Unable to removed staged data manifest at: ");
}

ThinSetupError UpdateController::removedStagedDataCrcMap()
{
    return removeSelfUpdateFile(stagedCrcMapPath(), "Removed staged data crc map at: ",
                                "Unable to removed staged data crc map at: ");
}

ThinSetupError UpdateController::removeStagedData()
{
    const QString folder = stagedFolder();
    if (!selfUpdateEntryPresent(folder))
        return ThinSetupError::kNoError;
    // A link at the folder's name is removed as the link it is, never followed.
    ThinSetupError error =
        isRealFolder(folder) ? PlatformHelpers::deletePathRobust(folder) : PlatformHelpers::deleteFileRobust(folder);
    if (!error.isNoError())
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to remove staged data at: " << QFileInfo(folder).absoluteFilePath();
    return error;
}

ThinSetupError UpdateController::updateUnpackComplete(const QString& version, const UnpackedFiles& files)
{
    ThinSetupError error = updateStagedDataJson(version);
    if (error.isNoError())
        error = updateStagedDataCrcMap(files);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to update staged update metadata.";
        return error;
    }
    if (overrideInUse)
        overrideReused = true;
    unpackedThisRun = true;
    return removeStagedZipFile(version);
}

ThinSetupError UpdateController::updateStagedDataJson(const QString& version)
{
    const QString path = stagedManifestPath();
    const std::uint32_t result = replaceSelfUpdateStateFile(path, stagedUpdateManifestText(version));
    if (result != 0) {
        ThinSetupError error(ThinSetupError::kFileWriteError);
        error.code = static_cast<qint32>(result);
        if (isStateFileWriteFailure(result))
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to write to manifest file: " << path;
        else
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to open manifest file for writing: " << path;
        return error;
    }
    LOG_EVENT << "Saved update manifest data at: " << path;
    stagedDataVersion = version;
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::updateStagedDataCrcMap(const UnpackedFiles& files)
{
    const QString mapPath = stagedCrcMapPath();
    SharedCrcMap map(mapPath);
    LOG_EVENT << "Updating staged data crc map at: " << mapPath;
    const QString contentId = CRCMap::GetCRCMapFriendlyContentIdHash(QStringLiteral("selfupdate"));
    QSet<QString> packageFiles;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        map->AddModify(it.key(), it.value().crc, it.value().size, contentId);
        packageFiles.insert(it.key().toLower());
    }

    const QString folder = stagedFolder();
    removeStagedFolderLink(folder);
    for (const StagedEntry& entry : walkWithoutLinks(folder)) {
        const QString relative = entry.relative.toLower();
        if (entry.kind != StagedEntry::File || packageFiles.contains(relative))
            continue;
        LOG_EVENT << "File in staged update path not found in update package: " << relative;
        if (map->Contains(relative)) {
            map->Remove(relative);
            LOG_EVENT << "Removed from CRC map.";
        }
        if (PlatformHelpers::deleteFileRobust(entry.path).isNoError())
            LOG_EVENT << "Removed file from staged update location: " << relative;
        else
            LOG_WARNING << "Unable to remove file from staged update location: " << relative;
    }

    // The list that the elevated copy checks against goes first: a run stopped once the map is
    // saved has it.
    QMap<QString, QByteArray> hashes;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        hashes.insert(it.key(), it.value().sha256);
    if (!Services::StagedFileList::save(hashes)) {
        ThinSetupError error(ThinSetupError::kFileWriteError);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to save the staged files' list at: " << Services::StagedFileList::ownPath();
        return error;
    }
    if (!map->Save()) {
        ThinSetupError error(ThinSetupError::kFileWriteError);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to save staged data crc map at: " << mapPath;
        return error;
    }
    LOG_EVENT << "Saved staged data crc map at: " << mapPath;
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::removeStagedZipFile(const QString& version)
{
    overrideInUse = false;
    const QString path = version == stagedZipVersion ? stagedZipPath : stagedZipPathFor(version);
    if (!selfUpdateEntryPresent(path)) {
        LOG_WARNING << "Unable to find staged zip for version: " << version << " at: " << path;
        return ThinSetupError::kNoError;
    }
    ThinSetupError error = PlatformHelpers::deleteFileRobust(path);
    if (error.isNoError())
        LOG_EVENT << "Removed staged zip for version: " << version << " at: " << path;
    else
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to remove staged zip for version: " << version << " at: " << path;
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::findUpdateFiles(const QString& root, QStringList& folders, QStringList& files,
                                                 QMap<QString, QString>& links)
{
    const QString mapPath = stagedCrcMapPath();
    SharedCrcMap map(mapPath);
    ThinSetupError error = loadStagedCrcMap(mapPath, map);
    if (!error.isNoError())
        return error;

    const QStringList requiredFiles {clientExecutableName};
    int foundRequired = 0;
    LOG_EVENT << "Searching for update files in: " << root;
    updateSize = 0;
    for (const StagedEntry& entry : walkWithoutLinks(root)) {
        if (entry.kind == StagedEntry::Link) {
            const QString linkFolder = QFileInfo(entry.path).absolutePath();
            links[entry.relative] = QDir(linkFolder).relativeFilePath(QFileInfo(entry.path).symLinkTarget());
            continue;
        }
        if (entry.kind == StagedEntry::Folder) {
            folders << entry.relative;
            continue;
        }
        if (isIgnoredWhenListing(entry.relative))
            continue;
        const QString key = entry.relative.toLower().replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!map->Contains(key)) {
            LOG_WARNING << "Skipping update file not in CRC map: " << entry.relative;
            continue;
        }
        files << entry.relative;
        updateSize += entry.size;
        if (requiredFiles.contains(entry.relative, Qt::CaseInsensitive))
            ++foundRequired;
    }
    if (foundRequired != requiredFiles.size()) {
        error = ThinSetupError::kUpdateDataError;
        THINSETUP_ERROR_CONTEXT(&error) << "One or more required update files was not found.";
    }
    return error;
}

} // namespace ThinSetup
} // namespace Velmar
