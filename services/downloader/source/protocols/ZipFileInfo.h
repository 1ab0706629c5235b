#pragma once
// The zip end records (with their Zip64 forms), the central directory and local file headers, read
// out of a buffer that holds only the tail of the archive. When the tail is too short the reader
// names the file offset from which the caller is to fetch more.

#include "services/downloader/MemBuffer.h"

#include <QList>
#include <QString>

namespace Velmar {
namespace Downloader {

struct ZipEndOfCentralDir {
    quint32 signature = 0;
    quint32 thisDisk = 0;
    quint32 directoryDisk = 0;
    quint64 recordsOnDisk = 0;
    quint64 totalRecords = 0;
    quint64 directorySize = 0;
    quint64 directoryOffset = 0;
    quint16 commentLength = 0;
};

struct ZipEndOfCentralDirLocator {
    quint32 signature = 0;
    quint32 disk = 0;
    quint64 recordOffset = 0;
    quint32 totalDisks = 0;
};

struct ZipCentralDirFileHeader {
    quint32 signature = 0;
    quint16 versionMadeBy = 0;
    quint16 versionNeeded = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 time = 0;
    quint16 date = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    quint16 nameLength = 0;
    quint16 extraLength = 0;
    quint16 commentLength = 0;
    quint16 diskNumberStart = 0;
    quint16 internalAttributes = 0;
    quint32 externalAttributes = 0;
    quint32 localHeaderOffset = 0;
};

struct ZipLocalFileHeader {
    quint32 signature = 0;
    quint16 versionNeeded = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 time = 0;
    quint16 date = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    quint16 nameLength = 0;
    quint16 extraLength = 0;
};

// Each decodes one structure at the buffer's read position and advances it; false when too few
// bytes remain or the signature differs.
bool ReadEndOfCentralDirRecord(ZipEndOfCentralDir& value, MemBuffer& buffer);
bool ReadZip64EndOfCentralDirLocator(ZipEndOfCentralDirLocator& value, MemBuffer& buffer);
bool ReadCentralDirFileHeader(ZipCentralDirFileHeader& value, MemBuffer& buffer);
bool ReadLocalFileHeader(ZipLocalFileHeader& value, MemBuffer& buffer);

// The highest position whose four bytes hold `signature` and lie wholly between B - window and
// B - start of a buffer of B bytes; -1 when there is none.
qint64 FindSignatureBackwards(const MemBuffer& buffer, quint32 signature, quint32 start, quint32 window);

// Every message of the reader: a Debug log line.
void Output(const QString& text);

class ZipFileEntryInfo {
public:
    ZipFileEntryInfo() = default;
    explicit ZipFileEntryInfo(const ZipCentralDirFileHeader& header);

    quint32 GetAttributes() const;
    bool IsDirectory() const;
    qint64 GetDataOffset() const { return dataOffset; }
    bool FindExtraField(quint16 headerId, MemBuffer& data) const;

    QString name;
    QString comment;
    quint16 versionMadeBy = 0;
    quint16 versionNeeded = 0;
    quint16 compressionMethod = 0;
    quint16 flags = 0;
    quint16 dosDate = 0;
    quint16 dosTime = 0;
    quint32 crc = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    quint32 internalAttributes = 0;
    quint32 externalAttributes = 0;
    QByteArray extra;
    qint64 localHeaderOffset = 0;
    qint64 dataOffset = -1;
    quint16 diskNumberStart = 0;
};

class ZipFileInfo {
public:
    ZipFileInfo() = default;
    ~ZipFileInfo();
    ZipFileInfo(const ZipFileInfo&) = delete;
    ZipFileInfo& operator=(const ZipFileInfo&) = delete;

    // `buffer` holds the last B bytes of a file of `fileSize` bytes. True: the directory was read
    // and `requiredOffset` is its offset. False: fetch from `requiredOffset` up to the buffer's
    // start and call again; 0 also when the reader has no better offset to name.
    bool ReadCentralDirectory(MemBuffer& buffer, qint64 fileSize, qint64* requiredOffset = nullptr);
    bool ReadEntries(const ZipEndOfCentralDir& end, MemBuffer& directory);
    void Clear();
    void AddEntry(ZipFileEntryInfo* entry) { mRecords.append(entry); }

    const QList<ZipFileEntryInfo*>& records() const { return mRecords; }
    QString name;
    qint64 centralDirectoryOffset = 0;
    QString comment;
    quint16 discCount = 1;

private:
    QList<ZipFileEntryInfo*> mRecords;
};

} // namespace Downloader
} // namespace Velmar
