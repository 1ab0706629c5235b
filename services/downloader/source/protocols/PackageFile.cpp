#include "services/downloader/source/protocols/PackageFile.h"

#include "services/downloader/CFilePath.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/Parameterizer.h"
#include "services/downloader/StringHelpers.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"
#include "services/log/Logger.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <memory>

namespace Velmar {
namespace Downloader {

namespace {

QString fileNameOf(const QIODevice& device)
{
    const auto* file = qobject_cast<const QFile*>(&device);
    return file ? file->fileName() : QString();
}

// The CRC of a line's 8-bit form. `scratch` is the caller's buffer, kept from line to line: an
// ASCII line (nearly every line) has the same bytes in any 8-bit form and is narrowed into it.
quint32 addToCrc(quint32 crc, const QString& line, QByteArray& scratch)
{
    const int size = line.size();
    const QChar* text = line.constData();
    if (std::all_of(text, text + size, [](QChar c) { return c.unicode() < 0x80; })) {
        scratch.resize(size);
        char* out = scratch.data();
        for (int i = 0; i < size; ++i)
            out[i] = static_cast<char>(text[i].unicode());
        return CRCMap::CalculateCRC(crc, scratch.constData(), static_cast<quint32>(size));
    }
    const QByteArray bytes = line.toLocal8Bit();
    return CRCMap::CalculateCRC(crc, bytes.constData(), static_cast<quint32>(bytes.size()));
}

// The manifest's lines, read piece by piece: a manifest of many entries is tens of MiB, and the
// whole text at once (its bytes, then its characters, then every line apart) costs as much again
// in fresh memory each time. A line runs to its first "\n" (looked for from its second character)
// and takes every "\r" and "\n" that follow, so no line is empty. A UTF-16 text (with its byte
// order mark) is decoded as it comes; any other is read whole, as UTF-8.
class ManifestLineReader {
public:
    bool open(const QString& path)
    {
        mFile.setFileName(path);
        if (!mFile.exists() || !mFile.open(QIODevice::ReadOnly) || mFile.isSequential())
            return false;
        const QByteArray head = mFile.peek(2);
        if (StringHelpers::detectUnicode(head.constData(), head.size())) {
            mLittleEndian = static_cast<uchar>(head.at(0)) == 0xFF;
            mFile.read(2);
        } else {
            const QByteArray bytes = mFile.readAll();
            mText = QString::fromUtf8(bytes.constData(), bytes.size());
            mEnd = true;
        }
        return true;
    }

    bool next(QString& line)
    {
        for (;;) {
            const int size = mText.size();
            if (mPos >= size && mEnd)
                return false;
            int end = mPos + 1 < size ? mText.indexOf(QLatin1Char('\n'), mPos + 1) : -1;
            if (end >= 0) {
                while (end < size && (mText.at(end) == QLatin1Char('\n') || mText.at(end) == QLatin1Char('\r')))
                    ++end;
            } else {
                end = size;
            }
            // A line that reaches the end of what is read may go on in the next piece.
            if (end < size || mEnd) {
                line = mText.mid(mPos, end - mPos);
                mPos = end;
                return true;
            }
            readPiece();
        }
    }

private:
    static constexpr qint64 kPiece = 256 * 1024;

    void readPiece()
    {
        mText.remove(0, mPos);
        mPos = 0;
        QByteArray bytes = mCarry + mFile.read(kPiece);
        mCarry.clear();
        if (mFile.atEnd() || bytes.size() < 2)
            mEnd = true;
        if (bytes.size() % 2 != 0) {
            if (!mEnd)
                mCarry = bytes.right(1);
            bytes.chop(1); // at the end an odd byte is no character
        }
        const int units = bytes.size() / 2;
        const int at = mText.size();
        mText.resize(at + units);
        QChar* out = mText.data() + at;
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
        for (int i = 0; i < units; ++i, p += 2)
            out[i] = QChar(mLittleEndian ? ushort(p[0] | (p[1] << 8)) : ushort((p[0] << 8) | p[1]));
    }

    QFile mFile;
    QString mText;
    QByteArray mCarry;
    int mPos = 0;
    bool mLittleEndian = true;
    bool mEnd = false;
};

} // namespace

bool SafeWriteString(QIODevice& device, const QString& text)
{
    const qint64 size = qint64(text.size()) * 2;
    if (size == 0 || device.write(reinterpret_cast<const char*>(text.utf16()), size) == size)
        return true;
    LOG_ERROR << "Unable to write to file " << fileNameOf(device) << ".";
    return false;
}

PackageFile::~PackageFile()
{
    Clear();
}

void PackageFile::Clear()
{
    mName.clear();
    mType.clear();
    qDeleteAll(mEntries);
    mEntries.clear();
}

int PackageFile::GetNumberOfFiles() const
{
    return static_cast<int>(
        std::count_if(mEntries.begin(), mEntries.end(), [](const PackageFileEntry* e) { return !e->IsDirectory(); }));
}

PackageFileEntry* PackageFile::GetEntry(const QString& path, bool caseSensitive) const
{
    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (PackageFileEntry* entry : mEntries)
        if (entry->GetFileName().compare(name, cs) == 0)
            return entry;
    return nullptr;
}

void PackageFile::SetDestination(const QString& path)
{
    if (path.isEmpty()) {
        mDest.clear();
        return;
    }
    CFilePath absolute(path);
    absolute.MakeAbsolute();
    mDest = absolute.GetDirectory();
}

void PackageFile::sortEntries()
{
    // A manifest is written in this order, so a loaded one is nearly always sorted already.
    if (!std::is_sorted(mEntries.begin(), mEntries.end(), PackageFileEntryLessThan))
        std::stable_sort(mEntries.begin(), mEntries.end(), PackageFileEntryLessThan);
}

bool PackageFile::LoadFromZipFileInfo(const ZipFileInfo& info)
{
    Clear();
    for (const ZipFileEntryInfo* record : info.records()) {
        auto entry = std::make_unique<PackageFileEntry>();
        entry->FromZipFileEntryInfo(*record);
        mEntries.append(entry.release());
    }
    mName = info.name;
    mType = QStringLiteral("ZIP");
    sortEntries();
    return true;
}

bool PackageFile::SaveManifest(QIODevice& device)
{
    device.write("\xFF\xFE", 2);

    quint32 crc = CRCMap::GetCRCInitialValue();
    QByteArray scratch;
    // The entries' lines, in one text written after the header that carries their CRC.
    QString body;
    QString line;
    Parameterizer parameters;
    for (const PackageFileEntry* entry : mEntries) {
        parameters.ClearAll();
        if (!entry->ToParameterizer(parameters) || !parameters.GetPackedParameterString(line, QString()))
            return false;
        line += QLatin1Char('\n');
        crc = addToCrc(crc, line, scratch);
        body += line;
    }

    Parameterizer header;
    header.SetString(QStringLiteral("name"), mName, false);
    header.SetString(QStringLiteral("type"), mType, false);
    header.SetString(QStringLiteral("dest"), mDest, false);
    header.Set64BitInt(QStringLiteral("crc"), CRCMap::CalculateFinalCRC(crc));
    QString headerLine;
    if (!header.GetPackedParameterString(headerLine, QString()))
        return false;

    const bool ok = SafeWriteString(device, headerLine + QLatin1Char('\n')) && SafeWriteString(device, body);

    if (ok)
        LOG_EVENT << "Save manifest \"" << fileNameOf(device) << "\" succeeded.";
    else
        LOG_ERROR << "Save manifest \"" << fileNameOf(device) << "\" failed.";
    return ok;
}

bool PackageFile::SaveManifestFile(const QString& path)
{
    QFile file(path);
    if (file.exists()) {
        file.setPermissions(QFileDevice::WriteOwner);
        if (!file.remove())
            GetTelemetryInterface()->Metric_ERROR_DELETE_FILE("PackageFile_SaveManifest", path.toUtf8().constData(),
                                                               static_cast<int>(file.error()));
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return SaveManifest(file);
}

bool PackageFile::LoadFromManifest(const QString& path)
{
    ManifestLineReader reader;
    if (!reader.open(path)) {
        LOG_ERROR << "Unable to open " << path << ".";
        return false;
    }
    Clear();
    qint64 storedCrc = 0;
    quint32 crc = CRCMap::GetCRCInitialValue();

    QString line;
    QByteArray scratch;
    Parameterizer parameters;
    for (bool header = true; reader.next(line); header = false) {
        // The line breaks belong to the CRC, not to the last value of the line.
        if (!header)
            crc = addToCrc(crc, line, scratch);
        int length = line.size();
        while (length > 0 && (line.at(length - 1) == QLatin1Char('\n') || line.at(length - 1) == QLatin1Char('\r')))
            --length;
        line.truncate(length);
        const QString& content = line;
        parameters.ClearAll();
        if (header) {
            if (!parameters.Parse(content, true)) {
                LOG_ERROR << "Unable to read manifest header " << path << ".";
                return false;
            }
            mName = parameters.GetString(QStringLiteral("name"));
            mType = parameters.GetString(QStringLiteral("type"));
            mDest = parameters.GetString(QStringLiteral("dest"));
            if (parameters.IsParameterPresent(QStringLiteral("crc")))
                storedCrc = parameters.Get64BitInt(QStringLiteral("crc"));
            continue;
        }
        auto entry = std::make_unique<PackageFileEntry>();
        if (!parameters.Parse(content, true) || !entry->FromParameterizer(parameters)) {
            LOG_ERROR << "Unable to read entry " << path << ".";
            return false;
        }
        mEntries.append(entry.release());
    }

    const quint32 stored = static_cast<quint32>(storedCrc);
    if (stored != 0 && stored != CRCMap::CalculateFinalCRC(crc)) {
        LOG_ERROR << "CRC Mismatch on Manifest Load \"" << path;
        Clear();
        return false;
    }
    LOG_EVENT << "CRC Matched for Manifest Load \"" << path;
    sortEntries();
    return true;
}

} // namespace Downloader
} // namespace Velmar
