// CRCMap's ways of filling a map from disk: the older "FileCRCMap" file and a scan of a folder.

#include "services/downloader/CRCMap.h"

#include "oslayer/CaseInsensitivePath.h"
#include "services/log/Logger.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Velmar {
namespace Downloader {

namespace {

// Names are UTF-16 of at most this many bytes less one.
constexpr qint32 kMaxLegacyNameBytes = 4096;

bool readLittleEndian32(QFile& file, quint32& value)
{
    unsigned char bytes[4];
    if (file.read(reinterpret_cast<char*>(bytes), 4) != 4)
        return false;
    value = quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
    return true;
}

QString withSlashes(const QString& path)
{
    QString out(path);
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return out;
}

} // namespace

bool CRCMap::LoadLegacy(const QString& path, QHash<QString, quint32>& table)
{
    table.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray magic = file.read(10);
    if (magic.size() != 10 || QString::fromLatin1(magic).compare(QLatin1String("FileCRCMap"), Qt::CaseInsensitive) != 0)
        return false;
    quint32 count = 0;
    if (!readLittleEndian32(file, count))
        return false;

    // The count and lengths come from the file: nothing is sized by them, and reading stops at the
    // first entry that is cut short or out of range.
    for (quint32 i = 0; i < count; ++i) {
        quint32 rawLength = 0;
        if (!readLittleEndian32(file, rawLength))
            break;
        const auto length = static_cast<qint32>(rawLength);
        if (length < 0 || length >= kMaxLegacyNameBytes)
            break;
        const QByteArray name = file.read(length);
        quint32 crc = 0;
        if (name.size() != length || !readLittleEndian32(file, crc))
            break;
        QString text(length / 2, Qt::Uninitialized);
        const auto* p = reinterpret_cast<const uchar*>(name.constData());
        for (int c = 0; c < length / 2; ++c)
            text[c] = QChar(ushort(p[2 * c] | (p[2 * c + 1] << 8)));
        table.insert(text, crc);
    }
    return true;
}

bool CRCMap::ConvertLegacy(const QString& legacyPath, const QString& rootFolder, const QString& id, CRCMap* map)
{
    QHash<QString, quint32> table;
    if (legacyPath.isEmpty() || rootFolder.isEmpty() || !map || !LoadLegacy(legacyPath, table))
        return false;
    QString root = withSlashes(rootFolder);
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    oslayer::CaseInsensitiveLookup lookup;
    const std::string rootOnDisk = QFile::encodeName(root).toStdString();
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        if (it.key().isEmpty())
            continue;
        QString name = withSlashes(it.key());
        if (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        std::string found;
        if (!lookup.Find(rootOnDisk, QFile::encodeName(name).toStdString(), found))
            continue;
        map->AddModify(name, it.value(), GetFileLength(QFile::decodeName(QByteArray::fromStdString(found))), id);
    }
    return true;
}

bool CRCMap::GenerateFolderCRCs(const QString& folder, const QString& id, CRCMap* map, const QString& baseFolder)
{
    if (folder.isEmpty() || !map)
        return false;
    QString path = withSlashes(folder);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    const QDir dir(path);
    if (!dir.exists())
        return false;
    const QString base = baseFolder.isEmpty() ? path : baseFolder;

    // Listed in code-unit order, so that of names that fold to one key the same one always wins.
    QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    QHash<QString, QString> keptByKey;
    for (const QFileInfo& entry : qAsConst(entries)) {
        if (entry.isDir()) {
            // A linked folder may lead back up the tree.
            if (!entry.isSymLink())
                GenerateFolderCRCs(entry.absoluteFilePath(), id, map, base);
            continue;
        }
        const QString absolute = withSlashes(entry.absoluteFilePath());
        const QString key = absolute.startsWith(base) ? absolute.mid(base.size()) : absolute;
        const QString folded = key.toLower();
        const auto kept = keptByKey.constFind(folded);
        if (kept != keptByKey.constEnd()) {
            LOG_WARNING << "Names that differ only in case in " << path << ": " << kept.value() << ", "
                        << entry.fileName() << "; using " << kept.value();
            continue;
        }
        keptByKey.insert(folded, entry.fileName());
        map->AddModify(key, CalculateCRCForFile(entry.absoluteFilePath(), -1, true), entry.size(), id);
    }
    return true;
}

} // namespace Downloader
} // namespace Velmar
