#include "services/downloader/CRCMap.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/CaseInsensitivePath.h"
#include "services/downloader/CRCMapVerifyProgressProxy.h"
#include "services/downloader/Parameterizer.h"
#include "services/downloader/StringHelpers.h"
#include "services/log/Logger.h"

#include <QFileInfo>

namespace Velmar {
namespace Downloader {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The largest count that one onDataReceived takes.
constexpr qint64 kMaxCount = 0xFFFFFFFF;

void countReceived(TransferStats& stats, qint64 bytes)
{
    while (bytes > 0) {
        const qint64 part = qMin(bytes, kMaxCount);
        stats.onDataReceived(static_cast<quint32>(part));
        bytes -= part;
    }
}

void logClashes(oslayer::CaseInsensitiveLookup& lookup)
{
    for (const auto& clash : lookup.TakeClashes()) {
        QStringList names;
        for (const std::string& name : clash.names)
            names << QString::fromStdString(name);
        LOG_WARNING << "Names that differ only in case in " << QString::fromStdString(clash.folder) << ": "
                    << names.join(QStringLiteral(", ")) << "; using " << names.first();
    }
}

} // namespace

CRCMap::CRCMap(const QString& path)
    : mPath(path)
{
}

CRCMap::~CRCMap() = default;

void CRCMap::AddModify(const QString& path, quint32 crc, qint64 size, const QString& id)
{
    Guard guard(mLock);
    CRCMapData& entry = mEntries[path.toLower()];
    entry.crc = crc;
    entry.size = size;
    entry.id = id;
    mLoaded = true;
    mChanged = true;
}

void CRCMap::SetContentId(const QString& path, const QString& id)
{
    Guard guard(mLock);
    mEntries[path.toLower()].id = id;
    mLoaded = true;
    mChanged = true;
}

bool CRCMap::SetJobId(const QString& path, const QString& jobid)
{
    Guard guard(mLock);
    mChanged = true;
    const auto it = mEntries.find(path.toLower());
    if (it == mEntries.end())
        return false;
    it->jobid = jobid;
    return true;
}

bool CRCMap::SetBytesBuilt(const QString& path, qint64 bytes)
{
    Guard guard(mLock);
    mChanged = true;
    const auto it = mEntries.find(path.toLower());
    if (it == mEntries.end())
        return false;
    it->bytesbuilt = bytes;
    return true;
}

void CRCMap::Remove(const QString& path)
{
    Guard guard(mLock);
    mEntries.remove(path.toLower());
    mChanged = true;
}

bool CRCMap::Contains(const QString& path) const
{
    Guard guard(mLock);
    return mEntries.contains(path.toLower());
}

CRCMapData CRCMap::GetCRC(const QString& path) const
{
    Guard guard(mLock);
    return mEntries.value(path.toLower());
}

bool CRCMap::Find(const QString& path, CRCMapData& entry) const
{
    Guard guard(mLock);
    const auto found = mEntries.constFind(path.toLower());
    if (found == mEntries.constEnd())
        return false;
    entry = *found;
    return true;
}

QStringList CRCMap::GetAllKeys() const
{
    Guard guard(mLock);
    return mEntries.keys();
}

qint64 CRCMap::GetSizeForId(const QString& id) const
{
    Guard guard(mLock);
    qint64 total = 0;
    for (const CRCMapData& entry : mEntries)
        if (id.isEmpty() || entry.id.compare(id, Qt::CaseInsensitive) == 0)
            total += entry.size;
    return total;
}

void CRCMap::Clear()
{
    Guard guard(mLock);
    mEntries.clear();
    mLoaded = false;
    mChanged = true;
}

bool CRCMap::HasChanges() const
{
    Guard guard(mLock);
    return mChanged;
}

bool CRCMap::IsLoaded() const
{
    Guard guard(mLock);
    return mLoaded;
}

bool CRCMap::Load()
{
    Guard guard(mLock);
    if (mLoaded)
        return true;
    mEntries.clear();
    mLoaded = false;
    mChanged = true;
    QString text;
    if (!StringHelpers::LoadQStringFromFile(mPath, text))
        return false;
    if (!parseText(text)) {
        // Half a map would pass for the whole one: its missing files would never be checked.
        mEntries.clear();
        mLoaded = false;
        return false;
    }
    mLoaded = true;
    return true;
}

bool CRCMap::parseText(const QString& text)
{
    int position = 0;
    while (position < text.size()) {
        const int lineFeed = text.indexOf(QLatin1Char('\n'), position + 1);
        int end = text.size();
        if (lineFeed >= 0) {
            end = lineFeed;
            while (end < text.size() && (text.at(end) == QLatin1Char('\n') || text.at(end) == QLatin1Char('\r')))
                ++end;
        }
        Parameterizer line;
        if (!line.Parse(text.mid(position, end - position), true))
            return false;
        position = end;

        // One look-up per line: a client's map has tens of thousands of them. A later line of the
        // same file keeps the job id of an earlier one unless it names its own.
        CRCMapData& entry = mEntries[line.GetString(QStringLiteral("file")).toLower()];
        entry.crc = static_cast<quint32>(line.Get64BitInt(QStringLiteral("crc")));
        entry.size = line.Get64BitInt(QStringLiteral("size"));
        entry.id = line.GetString(QStringLiteral("id"));
        const QString jobid = line.GetString(QStringLiteral("jobid"));
        if (!jobid.isEmpty())
            entry.jobid = jobid;
        entry.bytesbuilt = line.Get64BitInt(QStringLiteral("bytesbuilt"));
    }
    return true;
}

QByteArray CRCMap::serialised() const
{
    Guard guard(mLock);
    QString text;
    for (auto it = mEntries.constBegin(); it != mEntries.constEnd(); ++it) {
        Parameterizer line;
        line.SetString(QStringLiteral("file"), it.key(), true);
        line.SetULong(QStringLiteral("crc"), it->crc);
        line.Set64BitInt(QStringLiteral("size"), it->size);
        line.SetString(QStringLiteral("id"), it->id, true);
        line.SetString(QStringLiteral("jobid"), it->jobid, true);
        line.Set64BitInt(QStringLiteral("bytesbuilt"), it->bytesbuilt);
        QString packed;
        line.GetPackedParameterString(packed, QString());
        text += packed + QLatin1Char('\n');
    }
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (const QChar c : qAsConst(text)) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

bool CRCMap::Save()
{
    Guard guard(mLock);
    const QByteArray bytes = serialised();
    // Replaced as a whole: a full disk or a crash leaves the previous map, never a cut one.
    if (oslayer::WriteFileAtomically(QFile::encodeName(mPath).toStdString(), bytes.toStdString())
        != oslayer::ERROR_SUCCESS)
        return false;
    mChanged = false;
    return true;
}

bool CRCMap::ClearDiskFile()
{
    Guard guard(mLock);
    return QFile::remove(mPath);
}

bool CRCMap::SafeWriteString(QFile& file, const QString& text)
{
    const qint64 bytes = static_cast<qint64>(text.size()) * 2;
    QByteArray data;
    data.reserve(static_cast<int>(bytes));
    for (const QChar c : text) {
        data.append(static_cast<char>(c.unicode() & 0xFF));
        data.append(static_cast<char>(c.unicode() >> 8));
    }
    return file.write(data) == bytes;
}

CRCMapVerifyProgressProxy* CRCMap::VerifyBegin(bool existenceOnly, const QString& rootFolder, const QString& id)
{
    return new CRCMapVerifyProgressProxy(this, existenceOnly, rootFolder, id);
}

void CRCMap::VerifyEnd(CRCMapVerifyProgressProxy* proxy)
{
    if (proxy)
        proxy->Cleanup();
}

void CRCMap::VerifyThreadProc(CRCMapVerifyProgressProxy* proxy, bool existenceOnly, const QString& rootFolder,
                              const QString& id)
{
    if (proxy->stopRequested())
        return;
    const qint64 total = GetSizeForId(id);
    const QStringList keys = GetAllKeys();
    TransferStats& stats = proxy->stats();
    stats.setLogId(id);
    stats.onStart(total, 0);
    proxy->setJobTotal(total);
    qint64 bytesDone = 0;
    oslayer::CaseInsensitiveLookup lookup;
    const std::string root = QFile::encodeName(rootFolder).toStdString();

    for (const QString& key : keys) {
        if (!Contains(key))
            continue;
        const CRCMapData entry = GetCRC(key);
        if (!entry.id.isEmpty() && entry.id.compare(id, Qt::CaseInsensitive) != 0)
            continue;
        if (proxy->stopRequested())
            break;

        // A key that would leave the root ("../", absolute) is never joined: it counts as missing.
        std::string found;
        const bool exists = lookup.Find(root, QFile::encodeName(key).toStdString(), found);
        logClashes(lookup);
        if (exists) {
            const QString path = QFile::decodeName(QByteArray::fromStdString(found));
            if (existenceOnly && !QFileInfo(path).isSymLink()) {
                bytesDone += entry.size;
                countReceived(stats, entry.size);
                proxy->verifyThreadUpdateProgress(bytesDone, total);
            } else {
                quint32 crcRegister = 0;
                const FileCrc result = fileRegister(path, -1, proxy, bytesDone, crcRegister);
                if (result != FileCrc::Stopped) {
                    const qint64 size = QFileInfo(path).size();
                    bytesDone += size;
                    AddModify(key, result == FileCrc::Done ? CalculateFinalCRC(crcRegister) : 0xFFFFFFFFu,
                              size, entry.id);
                }
            }
            if (proxy->stopRequested())
                break;
        } else {
            bytesDone += entry.size;
            countReceived(stats, entry.size);
            proxy->verifyThreadUpdateProgress(bytesDone, total);
            Remove(key);
        }
    }

    // The closing numbers always go out: files that changed size since they were recorded make
    // bytes done differ from the total, and a report throttled away would leave the progress short.
    if (!proxy->stopRequested())
        proxy->verifyThreadUpdateProgress(bytesDone, total, true);
    stats.onFinished();
    if (!existenceOnly)
        Save();
    emit proxy->verifyCompleted();
}

} // namespace Downloader
} // namespace Velmar
