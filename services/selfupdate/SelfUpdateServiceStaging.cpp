// The staged data: re-keying the CRC map, validating the Staged folder against it, the manifest and
// the setup's temporary hand-off folder.
//
// Every account may write the SelfUpdate tree, so its walks never follow a link: a link is judged
// (and removed) as the link it is, and a staged file is reached only through real folders.
#include "services/selfupdate/SelfUpdateService.h"

#include "services/selfupdate/SelfUpdateLog.h"
#include "services/selfupdate/SelfUpdateStateFile.h"
#include "services/selfupdate/StagedFileList.h"

#include "oslayer/FileSystem.h"
#include "services/crypto/Sha256Stream.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace Velmar {
namespace Services {

using Downloader::ContentProtocolPackage;
using Downloader::CRCMap;
using Downloader::CRCMapFactory;

namespace {

bool lstatPath(const QString& path, struct stat& st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool removeEntry(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

// Calls `visit` with (path, key) for every entry below `folder` that is not a real folder: files,
// links and anything else. Real folders are entered, links never.
void walkStaged(const QString& folder, const QString& keyPrefix,
                const std::function<void(const QString&, const QString&)>& visit)
{
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QString key = keyPrefix.isEmpty() ? name : keyPrefix + QLatin1Char('/') + name;
        struct stat st {};
        if (!lstatPath(path, st))
            continue;
        if (S_ISDIR(st.st_mode))
            walkStaged(path, key, visit);
        else
            visit(path, key);
    }
}

// Removes `path` and everything below it without following a link.
bool removeTree(const QString& path)
{
    struct stat st {};
    if (!lstatPath(path, st))
        return true;
    if (!S_ISDIR(st.st_mode))
        return removeEntry(path);
    bool removed = true;
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        removed = removeTree(path + QLatin1Char('/') + name) && removed;
    return ::rmdir(QFile::encodeName(path).constData()) == 0 && removed;
}

// The map file of the working path, loaded; null (released) when it cannot be loaded.
CRCMap* loadSharedMap(const QString& path)
{
    CRCMap* map = CRCMapFactory::instance()->getCRCMap(path);
    if (map->IsLoaded() || map->Load())
        return map;
    CRCMapFactory::instance()->releaseCRCMap(map);
    return nullptr;
}

} // namespace

// ---- the CRC map ----

void SelfUpdateService::forceStagedUpdateCRCKey()
{
    const QString hash = CRCMap::GetCRCMapFriendlyContentIdHash(QStringLiteral("selfupdate"));
    struct stat st {};
    if (!lstatPath(crcMapPath(), st)) {
        SU_EVENT << "CRC map wasn't found, nothing to do.";
        return;
    }
    CRCMap* map = loadSharedMap(crcMapPath());
    if (!map) {
        SU_WARNING << "Staged data crc map could not be loaded.";
        return;
    }
    for (const QString& key : map->GetAllKeys())
        map->SetContentId(key, hash);
    if (!map->Save())
        SU_WARNING << "Unable to save CRC map.";
    CRCMapFactory::instance()->releaseCRCMap(map);
}

// ---- validation ----

bool SelfUpdateService::validateStagedUpdateData(const QString& version)
{
    // 1.
    const QString manifest = manifestPath();
    QByteArray content;
    const StateFileRead read = readSelfUpdateStateFile(manifest, content);
    if (read == StateFileRead::Missing)
        return false;
    // 2.
    struct stat st {};
    if (!lstatPath(crcMapPath(), st)) {
        SU_WARNING << "No crc map found for staged data verification.";
        return false;
    }
    // 3.
    if (read == StateFileRead::Unreadable) {
        SU_WARNING << "Unable to open staged update manifest from: " << manifest;
        removeEntry(manifest);
        return false;
    }
    QString staged;
    QJsonParseError error {};
    if (!parseStagedUpdateManifest(content, staged, error)) {
        SU_WARNING << "Unable to parse staged update manifest from: " << manifest;
        SU_WARNING << "JSON Parse Error: " << error.errorString() << " At offset: " << error.offset;
        removeEntry(manifest);
        return false;
    }
    // 4.
    if (!staged.isEmpty())
        mStagedVersion = staged;
    // 5.
    if (staged != version) {
        SU_EVENT << "Staged update version is " << staged << " but autopatch reports version " << version
                 << " is available.";
        return false;
    }
    // 6.
    if (!version.isEmpty() && version == mVerifiedVersion) {
        SU_EVENT << "Staged update for version " << version << " verified.";
        return true;
    }
    // 7.
    CRCMap* map = loadSharedMap(crcMapPath());
    if (!map) {
        SU_WARNING << "Staged data crc map could not be loaded.";
        return false;
    }
    QString stagedRoot = mStagedPath;
    while (stagedRoot.size() > 1 && stagedRoot.endsWith(QLatin1Char('/')))
        stagedRoot.chop(1);
    walkStaged(stagedRoot, QString(), [&](const QString& path, const QString& key) {
        if (map->Contains(key))
            return;
        if (removeEntry(path))
            SU_EVENT << "Non-update file removed from staged update location: " << key;
        else
            SU_WARNING << "Unable to remove file from staged update location: " << key;
    });
    // 8. Sizes first, then the CRC: the setup checks again when it copies, but a file changed by
    // another account with its size kept must not count as staged.
    bool valid = true;
    for (const QString& key : map->GetAllKeys()) {
        const Downloader::CRCMapData expected = map->GetCRC(key);
        QString path;
        struct stat file {};
        if (ContentProtocolPackage::FindPathBelow(stagedRoot, key, path) != ContentProtocolPackage::PathBelow::File
            || !lstatPath(path, file)) {
            SU_WARNING << "File missing during staged data verification: " << key;
            valid = false;
            break;
        }
        if (file.st_size != expected.size) {
            SU_WARNING << "Staged update file had the wrong size during update data verification: " << key
                       << " Size: " << static_cast<qint64>(file.st_size) << " Expected: " << expected.size;
            valid = false;
            break;
        }
        // An empty file has one content only (and maps record its CRC in more than one way).
        if (expected.size == 0)
            continue;
        const quint32 crc = CRCMap::CalculateCRCForFile(path);
        if (crc != expected.crc) {
            SU_WARNING << "Staged update file had the wrong CRC during update data verification: " << key
                       << " CRC: " << crc << " Expected: " << expected.crc;
            valid = false;
            break;
        }
    }
    // 9.
    CRCMapFactory::instance()->releaseCRCMap(map);
    if (!valid) {
        SU_WARNING << "Staged update data existed for version " << version << " but could not be validated.";
        return false;
    }
    mVerifiedVersion = version;
    SU_EVENT << "Staged update for version " << version << " verified.";
    return true;
}

// ---- the manifest ----

bool SelfUpdateService::saveUpdateManifest()
{
    const QString manifest = manifestPath();
    const QString temp = manifest + QStringLiteral(".temp");
    // Whatever another account left at the temporary name goes first; the new file is made afresh.
    removeEntry(temp);
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        SU_ERROR << "saveUpdateManifest - Unable to open manifest file for writing: " << temp;
        return false;
    }
    const QByteArray text = stagedUpdateManifestText(mCurrentOffer.version);
    qint64 written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, static_cast<size_t>(text.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    const bool flushed = written == text.size() && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!flushed || !closed
        || !oslayer::MoveFileExW(temp.toStdU16String(), manifest.toStdU16String(), oslayer::MOVEFILE_REPLACE_EXISTING)) {
        SU_ERROR << "saveUpdateManifest - Unable to write manifest file: " << manifest;
        removeEntry(temp);
        return false;
    }
    SU_EVENT << "saveUpdateManifest - Saved update manifest data at: " << manifest;
    return true;
}

// ---- the setup's hand-off folder ----

void SelfUpdateService::cleanupThinSetupTempFolders()
{
    const QString folder = QStringLiteral("%1TempHandoff%2").arg(mWorkingPath, QDir::separator());
    QString entry = folder;
    entry.chop(1);
    struct stat st {};
    if (!lstatPath(entry, st))
        return;
    SU_EVENT << "Cleaning up ThinSetup temp folder.";
    if (removeTree(entry))
        SU_EVENT << "Removed temp handoff folder.";
    else
        SU_WARNING << "Unable to remove temp handoff folder.";
}

bool SelfUpdateService::saveStagedFileList()
{
    CRCMap* map = loadSharedMap(crcMapPath());
    if (!map)
        return false;
    QString stagedRoot = mStagedPath;
    while (stagedRoot.size() > 1 && stagedRoot.endsWith(QLatin1Char('/')))
        stagedRoot.chop(1);
    QMap<QString, QByteArray> hashes;
    bool complete = true;
    for (const QString& key : map->GetAllKeys()) {
        QString path;
        if (ContentProtocolPackage::FindPathBelow(stagedRoot, key, path) != ContentProtocolPackage::PathBelow::File) {
            complete = false;
            break;
        }
        QFile file(path);
        Sha256Stream hash;
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(file)) {
            complete = false;
            break;
        }
        hashes.insert(key, hash.result());
    }
    CRCMapFactory::instance()->releaseCRCMap(map);
    return complete && StagedFileList::save(hashes);
}

} // namespace Services
} // namespace Velmar
