#include "services/downloader/source/protocols/ZipFileInfo.h"

#include "services/log/Logger.h"

#include <algorithm>

namespace Velmar {
namespace Downloader {

namespace {

constexpr quint32 kEndSignature = 0x06054B50;
constexpr quint32 kZip64EndSignature = 0x06064B50;
constexpr quint32 kLocatorSignature = 0x07064B50;
constexpr quint32 kCentralSignature = 0x02014B50;
constexpr quint32 kLocalSignature = 0x04034B50;
constexpr quint32 kSearchWindow = 65535;
constexpr qint64 kGrowCap = 5242880;
constexpr quint64 k32BitMarker = 0xFFFFFFFFu;

// One more KiB before the buffer (or the rest of the head), below the cap; else nothing better.
qint64 oneMoreKiB(qint64 fileSize, qint64 bufferSize)
{
    if (bufferSize >= kGrowCap)
        return 0;
    const qint64 before = fileSize - bufferSize;
    return before - std::min<qint64>(1024, before);
}

quint32 readSignature(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Hostile sizes may be anything; the difference of two 64-bit fields must not overflow.
qint64 wrappingDifference(qint64 a, qint64 b)
{
    return static_cast<qint64>(static_cast<quint64>(a) - static_cast<quint64>(b));
}

} // namespace

void Output(const QString& text)
{
    LOG_DEBUG << text;
}

qint64 FindSignatureBackwards(const MemBuffer& buffer, quint32 signature, quint32 start, quint32 window)
{
    const qint64 size = buffer.TotalSize();
    if (size < 4 || start >= size - 4)
        return -1;
    const qint64 reach = std::min<qint64>(window, size);
    if (reach < start)
        return -1;
    const unsigned char* data = buffer.GetBufferPtr();
    for (qint64 position = size - start - 4; position >= size - reach && position >= 0; --position) {
        if (readSignature(data + position) == signature)
            return position;
    }
    return -1;
}

bool ReadEndOfCentralDirRecord(ZipEndOfCentralDir& value, MemBuffer& buffer)
{
    value = ZipEndOfCentralDir();
    if (buffer.Remaining() < 22)
        return false;
    const unsigned start = buffer.Tell();
    value.signature = static_cast<quint32>(buffer.getULong());
    if (value.signature == kEndSignature) {
        value.thisDisk = buffer.getUShort();
        value.directoryDisk = buffer.getUShort();
        value.recordsOnDisk = buffer.getUShort();
        value.totalRecords = buffer.getUShort();
        value.directorySize = buffer.getULong();
        value.directoryOffset = buffer.getULong();
        value.commentLength = buffer.getUShort();
        return true;
    }
    if (value.signature == kZip64EndSignature) {
        if (buffer.Remaining() < 52) {
            buffer.Seek(static_cast<int>(start), 0);
            value = ZipEndOfCentralDir();
            return false;
        }
        const quint64 rest = static_cast<quint64>(buffer.getInt64());
        if (rest < 44) {
            value = ZipEndOfCentralDir();
            return false;
        }
        buffer.getUShort(); // version made by
        buffer.getUShort(); // version needed
        value.thisDisk = static_cast<quint32>(buffer.getULong());
        value.directoryDisk = static_cast<quint32>(buffer.getULong());
        value.recordsOnDisk = static_cast<quint64>(buffer.getInt64());
        value.totalRecords = static_cast<quint64>(buffer.getInt64());
        value.directorySize = static_cast<quint64>(buffer.getInt64());
        value.directoryOffset = static_cast<quint64>(buffer.getInt64());
        return true;
    }
    value = ZipEndOfCentralDir();
    return false;
}

bool ReadZip64EndOfCentralDirLocator(ZipEndOfCentralDirLocator& value, MemBuffer& buffer)
{
    if (buffer.Remaining() < 20)
        return false;
    value.signature = static_cast<quint32>(buffer.getULong());
    if (value.signature != kLocatorSignature)
        return false;
    value.disk = static_cast<quint32>(buffer.getULong());
    value.recordOffset = static_cast<quint64>(buffer.getInt64());
    value.totalDisks = static_cast<quint32>(buffer.getULong());
    return true;
}

bool ReadCentralDirFileHeader(ZipCentralDirFileHeader& value, MemBuffer& buffer)
{
    if (buffer.Remaining() < 46)
        return false;
    value.signature = static_cast<quint32>(buffer.getULong());
    if (value.signature != kCentralSignature)
        return false;
    value.versionMadeBy = buffer.getUShort();
    value.versionNeeded = buffer.getUShort();
    value.flags = buffer.getUShort();
    value.method = buffer.getUShort();
    value.time = buffer.getUShort();
    value.date = buffer.getUShort();
    value.crc = static_cast<quint32>(buffer.getULong());
    value.compressedSize = static_cast<quint32>(buffer.getULong());
    value.uncompressedSize = static_cast<quint32>(buffer.getULong());
    value.nameLength = buffer.getUShort();
    value.extraLength = buffer.getUShort();
    value.commentLength = buffer.getUShort();
    value.diskNumberStart = buffer.getUShort();
    value.internalAttributes = buffer.getUShort();
    value.externalAttributes = static_cast<quint32>(buffer.getULong());
    value.localHeaderOffset = static_cast<quint32>(buffer.getULong());
    return true;
}

bool ReadLocalFileHeader(ZipLocalFileHeader& value, MemBuffer& buffer)
{
    if (buffer.Remaining() < 30)
        return false;
    value.signature = static_cast<quint32>(buffer.getULong());
    if (value.signature != kLocalSignature)
        return false;
    value.versionNeeded = buffer.getUShort();
    value.flags = buffer.getUShort();
    value.method = buffer.getUShort();
    value.time = buffer.getUShort();
    value.date = buffer.getUShort();
    value.crc = static_cast<quint32>(buffer.getULong());
    value.compressedSize = static_cast<quint32>(buffer.getULong());
    value.uncompressedSize = static_cast<quint32>(buffer.getULong());
    value.nameLength = buffer.getUShort();
    value.extraLength = buffer.getUShort();
    return true;
}

ZipFileEntryInfo::ZipFileEntryInfo(const ZipCentralDirFileHeader& header)
    : versionMadeBy(header.versionMadeBy)
    , versionNeeded(header.versionNeeded)
    , compressionMethod(header.method)
    , flags(header.flags)
    , dosDate(header.date)
    , dosTime(header.time)
    , crc(header.crc)
    , compressedSize(header.compressedSize)
    , uncompressedSize(header.uncompressedSize)
    , internalAttributes(header.internalAttributes)
    , externalAttributes(header.externalAttributes)
    , localHeaderOffset(header.localHeaderOffset)
    , diskNumberStart(header.diskNumberStart)
{
}

quint32 ZipFileEntryInfo::GetAttributes() const
{
    switch (versionMadeBy >> 8) {
    case 0: return externalAttributes;
    case 3: return externalAttributes & 0xFFFF;
    default: return 0xA0;
    }
}

bool ZipFileEntryInfo::IsDirectory() const
{
    switch (versionMadeBy >> 8) {
    case 0: return (externalAttributes & 0x10) != 0;
    case 3: return ((externalAttributes >> 16) & 0170000) == 0040000;
    default: return false;
    }
}

bool ZipFileEntryInfo::FindExtraField(quint16 headerId, MemBuffer& data) const
{
    MemBuffer walk(reinterpret_cast<unsigned char*>(const_cast<char*>(extra.constData())),
                   static_cast<unsigned>(extra.size()), false);
    walk.SetByteOrder(MemBuffer::LittleEndian);
    while (walk.Remaining() >= 4) {
        const quint16 id = walk.getUShort();
        const quint16 size = walk.getUShort();
        if (id == headerId) {
            if (walk.Remaining() < size)
                return false;
            data.DeepCopy(walk.GetReadPtr(), size);
            data.SetByteOrder(MemBuffer::LittleEndian);
            return true;
        }
        if (walk.Remaining() < size)
            return false;
        walk.Seek(size, 1);
    }
    return false;
}

ZipFileInfo::~ZipFileInfo()
{
    Clear();
}

void ZipFileInfo::Clear()
{
    name.clear();
    comment.clear();
    centralDirectoryOffset = 0;
    qDeleteAll(mRecords);
    mRecords.clear();
}

bool ZipFileInfo::ReadCentralDirectory(MemBuffer& buffer, qint64 fileSize, qint64* requiredOffset)
{
    qint64 required = 0;
    const bool result = [&]() {
        const qint64 size = buffer.TotalSize();
        if (fileSize < size || buffer.IsEmpty())
            return false;
        buffer.SetByteOrder(MemBuffer::LittleEndian);
        const qint64 end = FindSignatureBackwards(buffer, kEndSignature, 0, kSearchWindow);
        if (end < 0) {
            required = oneMoreKiB(fileSize, size);
            return false;
        }
        buffer.Seek(static_cast<int>(end), 0);
        ZipEndOfCentralDir record;
        if (!ReadEndOfCentralDirRecord(record, buffer) || record.signature != kEndSignature) {
            Output(QStringLiteral("Could not read End of Central Dir"));
            return false;
        }
        discCount = static_cast<quint16>(record.thisDisk + 1);
        if (record.commentLength != 0)
            comment = buffer.ReadString(record.commentLength, MemBuffer::LocalCodePage);

        // Writers keep the real offset when only the record count overflows (over 65,535
        // members), so a locator right before the end record also counts.
        const unsigned char* data = buffer.GetBufferPtr();
        const bool marked = record.directoryOffset == k32BitMarker;
        const bool overflowed = record.totalRecords == 0xFFFF || record.recordsOnDisk == 0xFFFF ||
                                record.directorySize == k32BitMarker;
        const bool locatorBefore = end >= 20 && readSignature(data + end - 20) == kLocatorSignature;
        if (marked || (overflowed && locatorBefore)) {
            const qint64 locator = marked ? FindSignatureBackwards(buffer, kLocatorSignature,
                                                                   static_cast<quint32>(size - end),
                                                                   static_cast<quint32>(size))
                                          : end - 20;
            if (locator < 0) {
                required = oneMoreKiB(fileSize, size);
                return false;
            }
            buffer.Seek(static_cast<int>(locator), 0);
            ZipEndOfCentralDirLocator found;
            if (!ReadZip64EndOfCentralDirLocator(found, buffer)) {
                Output(QStringLiteral("Failed to read Zip64 End Of Central Dir Locator"));
                return false;
            }
            if (found.recordOffset > static_cast<quint64>(fileSize)) {
                Output(QStringLiteral("Failed to read Zip64 End Of Central Dir"));
                return false;
            }
            const qint64 at = static_cast<qint64>(found.recordOffset) + size - fileSize;
            if (at < 0) {
                required = static_cast<qint64>(found.recordOffset);
                return false;
            }
            ZipEndOfCentralDir zip64;
            if (at > size || !buffer.Seek(static_cast<int>(at), 0) || !ReadEndOfCentralDirRecord(zip64, buffer) ||
                zip64.signature != kZip64EndSignature) {
                // A damaged Zip64 record must not read as an empty directory.
                Output(QStringLiteral("Failed to read Zip64 End Of Central Dir"));
                return false;
            }
            discCount = static_cast<quint16>(zip64.thisDisk + 1);
            record = zip64;
        }

        const quint64 offset = record.directoryOffset;
        if (offset > static_cast<quint64>(INT64_MAX) || offset == k32BitMarker || offset >= static_cast<quint64>(fileSize))
            return false;
        if (fileSize - static_cast<qint64>(offset) > size) {
            required = static_cast<qint64>(offset);
            return false;
        }
        const qint64 at = static_cast<qint64>(offset) - (fileSize - size);
        if (record.directorySize > static_cast<quint64>(size - at))
            return false;
        MemBuffer directory(buffer.GetBufferPtr() + at, static_cast<unsigned>(record.directorySize), false);
        directory.SetByteOrder(MemBuffer::LittleEndian);
        if (!ReadEntries(record, directory))
            return false;
        required = static_cast<qint64>(offset);
        return true;
    }();
    if (requiredOffset)
        *requiredOffset = required;
    return result;
}

bool ZipFileInfo::ReadEntries(const ZipEndOfCentralDir& end, MemBuffer& directory)
{
    directory.SetByteOrder(MemBuffer::LittleEndian);
    bool decoded = true;
    // Never sized by the count: a count far beyond what the bytes can hold ends at the first
    // header that does not decode.
    for (quint64 attempted = 0; attempted < end.totalRecords; ++attempted) {
        ZipCentralDirFileHeader header;
        decoded = ReadCentralDirFileHeader(header, directory);
        if (!decoded)
            break;
        centralDirectoryOffset = static_cast<qint64>(end.directoryOffset);
        auto* record = new ZipFileEntryInfo(header);
        const unsigned variable = unsigned(header.nameLength) + header.extraLength + header.commentLength;
        if (directory.Remaining() < variable) {
            delete record;
            continue;
        }
        const int codePage = (header.flags & 0x0800) ? MemBuffer::Utf8CodePage : MemBuffer::LocalCodePage;
        if (header.nameLength)
            record->name = directory.ReadString(header.nameLength, codePage);
        if (header.extraLength) {
            record->extra = QByteArray(reinterpret_cast<const char*>(directory.GetReadPtr()), header.extraLength);
            directory.Seek(header.extraLength, 1);
            MemBuffer block;
            if (record->FindExtraField(0x0001, block)) {
                // A 64-bit value stands only for a field that holds the 32-bit marker; a block too
                // short for the fields it must widen is a damaged record.
                qint64* fields[] = {&record->uncompressedSize, &record->compressedSize, &record->localHeaderOffset};
                for (qint64* field : fields) {
                    if (*field != static_cast<qint64>(k32BitMarker))
                        continue;
                    if (block.Remaining() < 8) {
                        delete record;
                        return false;
                    }
                    *field = block.getInt64();
                }
            }
            MemBuffer unicodePath;
            if (record->FindExtraField(0x7075, unicodePath) && unicodePath.Remaining() >= 5 &&
                unicodePath.getUChar() == 1) {
                unicodePath.getULong(); // the CRC of the header's name
                const QString utf8 = unicodePath.ReadString(static_cast<int>(unicodePath.Remaining()),
                                                            MemBuffer::Utf8CodePage);
                if (!utf8.isEmpty())
                    record->name = utf8;
            }
        }
        if (header.commentLength)
            record->comment = directory.ReadString(header.commentLength, codePage);
        mRecords.append(record);
    }
    // The headers fill the directory: bytes left after the counted ones are members the count
    // leaves out, which would go missing from the install without a word.
    if (decoded && directory.Remaining() != 0)
        return false;

    for (int i = 0; i < mRecords.size(); ++i) {
        ZipFileEntryInfo* record = mRecords[i];
        if (i == mRecords.size() - 1)
            record->dataOffset = wrappingDifference(centralDirectoryOffset, record->compressedSize);
        else if (mRecords[i + 1]->diskNumberStart == record->diskNumberStart)
            record->dataOffset = wrappingDifference(mRecords[i + 1]->localHeaderOffset, record->compressedSize);
        else
            record->dataOffset = -1;
    }
    return decoded;
}

} // namespace Downloader
} // namespace Velmar
