#include "ThinSetup/zip/zipReader.h"

#include "services/crypto/Crc32.h"

#include "oslayer/ProcessMemory.h"

#include <zlib.h>

#include <limits>
#include <memory>
#include <vector>

namespace Velmar {
namespace ThinSetup {

namespace {

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kZip64RecordSignature = 0x06064b50;
constexpr quint32 kCentralHeaderSignature = 0x02014b50;
constexpr quint32 kLocalHeaderSignature = 0x04034b50;

constexpr quint64 kSearchWindow = 0x4000;
constexpr quint64 kEndRecordSize = 22;
constexpr quint64 kZip64LocatorSize = 20;
constexpr quint64 kZip64RecordSize = 56;
constexpr quint64 kCentralHeaderSize = 46;
constexpr quint64 kLocalHeaderSize = 30;
constexpr quint64 kMaxDirectorySize = 0x4000000;
constexpr size_t kInflateChunk = 0x40000;
// How much of an entry's compressed bytes is decoded before they leave the working set, at once.
constexpr ptrdiff_t kReleasedReadStep = 4 * 1024 * 1024;
constexpr quint32 kMarked32 = 0xFFFFFFFFu;
constexpr quint16 kMarked16 = 0xFFFF;
constexpr quint16 kZip64ExtraId = 1;

quint16 le16(const unsigned char* p) { return static_cast<quint16>(p[0] | (p[1] << 8)); }
quint32 le32(const unsigned char* p) { return quint32(le16(p)) | (quint32(le16(p + 2)) << 16); }
quint64 le64(const unsigned char* p) { return quint64(le32(p)) | (quint64(le32(p + 4)) << 32); }

// The last position in the window of `size` bytes, searching backwards from its last four bytes,
// that holds `signature`; -1 when none does.
qint64 searchBackwards(const unsigned char* window, quint64 size, quint32 signature)
{
    for (qint64 pos = static_cast<qint64>(size) - 4; pos >= 0; --pos) {
        if (le32(window + pos) == signature)
            return pos;
    }
    return -1;
}

// Replaces the values the header marked as kept elsewhere by those of the ZIP64 extra block,
// each from the next unread position of the first block with id 1.
void applyZip64Extra(ZipEntry& entry)
{
    const unsigned char* extra = reinterpret_cast<const unsigned char*>(entry.extra.constData());
    const int length = entry.extra.size();
    int pos = 0;
    while (pos + 4 <= length) {
        const quint16 id = le16(extra + pos);
        const int size = le16(extra + pos + 2);
        if (pos + 4 + size > length)
            return;
        if (id != kZip64ExtraId) {
            pos += 4 + size;
            continue;
        }
        const unsigned char* data = extra + pos + 4;
        int cursor = 0;
        auto take64 = [&](quint64& value) {
            if (value == kMarked32 && cursor + 8 <= size) {
                value = le64(data + cursor);
                cursor += 8;
            }
        };
        take64(entry.uncompressedSize);
        take64(entry.compressedSize);
        take64(entry.localHeaderOffset);
        if (entry.diskNumberStart == kMarked16 && cursor + 4 <= size)
            entry.diskNumberStart = le32(data + cursor);
        return;
    }
}

struct InflateStream {
    z_stream stream {};
    bool ready = false;
    InflateStream() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~InflateStream()
    {
        if (ready)
            inflateEnd(&stream);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

} // namespace

bool zipReader::fits(quint64 offset, quint64 length) const
{
    return offset <= mLength && length <= mLength - offset;
}

bool zipReader::Init(const void* data, qint64 length)
{
    Reset();
    mOpen = false;
    mDirectoryLoaded = false;
    if (!data || length < static_cast<qint64>(kEndRecordSize))
        return false;
    mBase = static_cast<const unsigned char*>(data);
    mLength = static_cast<quint64>(length);
    // The end record lies within the last 16 KiB, or anywhere in a shorter archive.
    mWindowSize = mLength < kSearchWindow ? mLength : kSearchWindow;
    if (!findEndRecord())
        return false;
    findZip64Record();
    if (!placeDirectory() || !loadCentralDirectory()) {
        Reset();
        return false;
    }
    mDirectoryLoaded = true;
    mOpen = true;
    return true;
}

bool zipReader::findEndRecord()
{
    const quint64 windowStart = mLength - mWindowSize;
    const qint64 pos = searchBackwards(mBase + windowStart, mWindowSize, kEndSignature);
    if (pos < 0)
        return false;
    const quint64 at = windowStart + static_cast<quint64>(pos);
    if (!fits(at, kEndRecordSize))
        return false;
    const unsigned char* p = mBase + at;
    mEnd.signature = le32(p);
    mEnd.diskNumber = le16(p + 4);
    mEnd.directoryDisk = le16(p + 6);
    mEnd.entriesOnDisk = le16(p + 8);
    mEnd.totalEntries = le16(p + 10);
    mEnd.directorySize = le32(p + 12);
    mEnd.directoryOffset = le32(p + 16);
    mEnd.commentLength = le16(p + 20);
    if (!fits(at + kEndRecordSize, mEnd.commentLength))
        return false;
    mEnd.comment = QByteArray(reinterpret_cast<const char*>(p + kEndRecordSize), mEnd.commentLength);
    mEndOffset = at;
    return true;
}

void zipReader::findZip64Record()
{
    mUsesZip64 = false;
    const quint64 windowStart = mLength - mWindowSize;
    const unsigned char* window = mBase + windowStart;
    const qint64 locator = searchBackwards(window, mWindowSize, kZip64LocatorSignature);
    if (locator < 0 || mWindowSize - static_cast<quint64>(locator) < kZip64LocatorSize)
        return;
    mZip64Locator.signature = le32(window + locator);
    mZip64Locator.recordDisk = le32(window + locator + 4);
    mZip64Locator.recordOffset = le64(window + locator + 8);
    mZip64Locator.totalDisks = le32(window + locator + 16);

    const qint64 record = searchBackwards(window, mWindowSize, kZip64RecordSignature);
    if (record < 0 || mWindowSize - static_cast<quint64>(record) < kZip64RecordSize)
        return;
    const unsigned char* p = window + record;
    const quint64 size = le64(p + 4) & 0xFFFFFFFFu;
    if (size + 12 > mWindowSize - static_cast<quint64>(record))
        return;
    mZip64Record.signature = le32(p);
    mZip64Record.recordSize = le64(p + 4);
    mZip64Record.versionMadeBy = le16(p + 12);
    mZip64Record.versionNeeded = le16(p + 14);
    mZip64Record.diskNumber = le32(p + 16);
    mZip64Record.directoryDisk = le32(p + 20);
    mZip64Record.entriesOnDisk = le64(p + 24);
    mZip64Record.totalEntries = le64(p + 32);
    mZip64Record.directorySize = le64(p + 40);
    mZip64Record.directoryOffset = le64(p + 48);
    mZip64RecordOffset = windowStart + static_cast<quint64>(record);
    mUsesZip64 = true;
}

// The directory ends where the record after it begins; data put in front of the archive (a
// program stub) shows as a recorded offset smaller than that position allows, and the base moves
// by the difference. A recorded offset beyond it cannot be an archive in this mapping.
bool zipReader::placeDirectory()
{
    const quint64 end = mUsesZip64 ? mZip64RecordOffset : mEndOffset;
    const quint64 size = mUsesZip64 ? mZip64Record.directorySize : mEnd.directorySize;
    const quint64 recorded = mUsesZip64 ? mZip64Record.directoryOffset : mEnd.directoryOffset;
    if (size > end)
        return false;
    const quint64 expected = end - size;
    if (expected < recorded)
        return false;
    const quint64 shift = expected - recorded;
    mBase += shift;
    mLength -= shift;
    return true;
}

bool zipReader::loadCentralDirectory()
{
    const quint64 size = mUsesZip64 ? mZip64Record.directorySize : mEnd.directorySize;
    if (size > kMaxDirectorySize)
        return false;
    const quint64 count = mUsesZip64 ? mZip64Record.totalEntries : mEnd.totalEntries;
    quint64 offset = mUsesZip64 ? mZip64Record.directoryOffset : mEnd.directoryOffset;
    // Every header takes at least its fixed part, so a count beyond what the directory can hold
    // fails here rather than after walking it.
    if (count > size / kCentralHeaderSize)
        return false;
    // The headers fill the directory exactly and number what the end record counts. A count that
    // disagrees with the walk is a damaged archive: taking the smaller would stage an install
    // with files silently missing.
    const quint64 directoryEnd = offset + size;
    while (offset < directoryEnd) {
        if (static_cast<quint64>(mEntries.size()) == count)
            return false;
        ZipEntry entry;
        if (!parseEntry(offset, entry))
            return false;
        mEntries.append(std::move(entry));
    }
    return offset == directoryEnd && static_cast<quint64>(mEntries.size()) == count;
}

bool zipReader::parseEntry(quint64& offset, ZipEntry& entry) const
{
    if (!fits(offset, kCentralHeaderSize))
        return false;
    const unsigned char* p = mBase + offset;
    entry.signature = le32(p);
    if (entry.signature != kCentralHeaderSignature)
        return false;
    entry.versionMadeBy = le16(p + 4);
    entry.versionNeeded = le16(p + 6);
    entry.flags = le16(p + 8);
    entry.method = le16(p + 10);
    entry.modificationTime = le16(p + 12);
    entry.modificationDate = le16(p + 14);
    entry.crc32 = le32(p + 16);
    entry.compressedSize = le32(p + 20);
    entry.uncompressedSize = le32(p + 24);
    entry.nameLength = le16(p + 28);
    entry.extraLength = le16(p + 30);
    entry.commentLength = le16(p + 32);
    entry.diskNumberStart = le16(p + 34);
    entry.internalAttributes = le16(p + 36);
    entry.externalAttributes = le32(p + 38);
    entry.localHeaderOffset = le32(p + 42);
    const quint64 variable = quint64(entry.nameLength) + entry.extraLength + entry.commentLength;
    if (!fits(offset + kCentralHeaderSize, variable))
        return false;
    const char* text = reinterpret_cast<const char*>(p + kCentralHeaderSize);
    entry.name = QByteArray(text, entry.nameLength);
    entry.extra = QByteArray(text + entry.nameLength, entry.extraLength);
    entry.comment = QByteArray(text + entry.nameLength + entry.extraLength, entry.commentLength);
    applyZip64Extra(entry);
    offset += kCentralHeaderSize + variable;
    return true;
}

qint64 zipReader::GetTotalUncompressedSize() const
{
    quint64 total = 0;
    const quint64 most = static_cast<quint64>(std::numeric_limits<qint64>::max());
    for (const ZipEntry& entry : mEntries) {
        if (entry.uncompressedSize > most - total)
            return static_cast<qint64>(most);
        total += entry.uncompressedSize;
    }
    return static_cast<qint64>(total);
}

bool zipReader::GetFileHeader(int index, ZipEntry& entry) const
{
    if (!mDirectoryLoaded || index < 0 || index >= mEntries.size())
        return false;
    entry = mEntries.at(index);
    return true;
}

bool zipReader::IsDirectory(const ZipEntry& entry)
{
    return entry.name.endsWith('/') || (entry.externalAttributes & 0x10) != 0
        || (entry.externalAttributes >> 28) == 0x4;
}

bool zipReader::IsSymbolicLink(const ZipEntry& entry)
{
    return (entry.externalAttributes >> 28) == 0xA;
}

void zipReader::Reset()
{
    mEntries.clear();
    mEnd.comment.clear();
    mDirectoryLoaded = false;
}

bool zipReader::ExtractFile(int index, ZipReaderCallback& sink) const
{
    if (!mOpen || !mDirectoryLoaded || index < 0 || index >= mEntries.size())
        return false;
    const ZipEntry& entry = mEntries.at(index);
    const quint64 header = entry.localHeaderOffset;
    if (!fits(header, kLocalHeaderSize) || le32(mBase + header) != kLocalHeaderSignature)
        return false;
    const quint64 variable = quint64(le16(mBase + header + 26)) + le16(mBase + header + 28);
    if (!fits(header + kLocalHeaderSize, variable))
        return false;
    const quint64 dataStart = header + kLocalHeaderSize + variable;
    switch (entry.method) {
    case 0:
        return extractStored(entry, dataStart, sink);
    case 8:
        return extractDeflated(entry, dataStart, sink);
    default:
        // Writing nothing would hand an empty file to the install as if it were the entry.
        return false;
    }
}

// The size comes from the central directory: an entry written with a trailing data descriptor
// carries zero sizes in its local header.
bool zipReader::extractStored(const ZipEntry& entry, quint64 dataStart, ZipReaderCallback& sink) const
{
    const quint64 size = entry.compressedSize;
    if (size != entry.uncompressedSize || !fits(dataStart, size))
        return false;
    const unsigned char* data = mBase + dataStart;
    if (Services::Crc32(0, data, size) != entry.crc32)
        return false;
    return sink.write(data, size) && sink.finish();
}

bool zipReader::extractDeflated(const ZipEntry& entry, quint64 dataStart, ZipReaderCallback& sink) const
{
    const quint64 size = entry.compressedSize;
    if (size > static_cast<quint64>(std::numeric_limits<qint32>::max()) || !fits(dataStart, size))
        return false;
    InflateStream inflater;
    if (!inflater.ready)
        return false;
    z_stream& z = inflater.stream;
    const unsigned char* const inputEnd = mBase + dataStart + size;
    z.next_in = const_cast<Bytef*>(mBase + dataStart);
    z.avail_in = static_cast<uInt>(size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kInflateChunk]);
    quint64 produced = 0;
    std::uint32_t crc = 0;
    const unsigned char* unreleased = z.next_in;
    for (;;) {
        if (mReleasesReadViewPages && z.next_in >= unreleased + kReleasedReadStep) {
            oslayer::VirtualUnlock(unreleased, static_cast<size_t>(z.next_in - unreleased));
            unreleased = z.next_in;
        }
        const Bytef* before = z.next_in;
        z.next_out = buffer.get();
        z.avail_out = kInflateChunk;
        const int result = inflate(&z, Z_SYNC_FLUSH);
        if (result == Z_DATA_ERROR) {
            // A local header where the stream breaks off: decoding goes on after it.
            const quint64 at = static_cast<quint64>(z.next_in - mBase);
            if (!fits(at, kLocalHeaderSize) || le32(z.next_in) != kLocalHeaderSignature)
                return false;
            const quint64 skip = kLocalHeaderSize + le16(z.next_in + 26) + le16(z.next_in + 28);
            if (skip > static_cast<quint64>(inputEnd - z.next_in) || inflateReset(&z) != Z_OK)
                return false;
            z.next_in += skip;
            z.avail_in = static_cast<uInt>(inputEnd - z.next_in);
            continue;
        }
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return false;
        const size_t made = kInflateChunk - z.avail_out;
        if (made > 0) {
            // More than the directory promised is already wrong; stop before writing it.
            if (made > entry.uncompressedSize - produced)
                return false;
            produced += made;
            crc = Services::Crc32(crc, buffer.get(), made);
            if (!sink.write(buffer.get(), made))
                return false;
        }
        if (result == Z_STREAM_END)
            break;
        // Neither input taken nor output made: the compressed data ended inside the stream.
        if (made == 0 && z.next_in == before)
            return false;
    }
    if (produced != entry.uncompressedSize || crc != entry.crc32)
        return false;
    return sink.finish();
}

} // namespace ThinSetup
} // namespace Velmar
