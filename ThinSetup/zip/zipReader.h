#pragma once
// Reads a zip archive that lies whole in memory (a mapped package file) and decodes single
// entries, stored or deflated, into a sink. The archive is never copied and the file system never
// touched; only the central directory is read into entry records.

#include "ThinSetup/zip/ZipReaderCallback.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace Velmar {
namespace ThinSetup {

struct ZipEndOfCentralDirectory {
    quint32 signature = 0;
    quint16 diskNumber = 0;
    quint16 directoryDisk = 0;
    quint16 entriesOnDisk = 0;
    quint16 totalEntries = 0;
    quint32 directorySize = 0;
    quint32 directoryOffset = 0;
    quint16 commentLength = 0;
    QByteArray comment;
};

struct Zip64EndOfCentralDirectoryLocator {
    quint32 signature = 0;
    quint32 recordDisk = 0;
    quint64 recordOffset = 0;
    quint32 totalDisks = 0;
};

struct Zip64EndOfCentralDirectory {
    quint32 signature = 0;
    quint64 recordSize = 0;
    quint16 versionMadeBy = 0;
    quint16 versionNeeded = 0;
    quint32 diskNumber = 0;
    quint32 directoryDisk = 0;
    quint64 entriesOnDisk = 0;
    quint64 totalEntries = 0;
    quint64 directorySize = 0;
    quint64 directoryOffset = 0;
};

// One central directory header, its 32-bit sizes and offset widened (and taken from the ZIP64
// extra block where the header marks them).
struct ZipEntry {
    quint32 signature = 0;
    quint16 versionMadeBy = 0;
    quint16 versionNeeded = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 modificationTime = 0;
    quint16 modificationDate = 0;
    quint32 crc32 = 0;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
    quint16 nameLength = 0;
    quint16 extraLength = 0;
    quint16 commentLength = 0;
    quint32 diskNumberStart = 0;
    quint16 internalAttributes = 0;
    quint32 externalAttributes = 0;
    quint64 localHeaderOffset = 0;
    QByteArray name;
    QByteArray extra;
    QByteArray comment;
};

class zipReader {
public:
    zipReader() = default;
    zipReader(const zipReader&) = delete;
    zipReader& operator=(const zipReader&) = delete;

    // Parses the archive at `data` and loads its central directory, whose headers must be as many
    // as the end record counts. The bytes must stay in place while the reader is used. A reader
    // that failed refuses every later call.
    bool Init(const void* data, qint64 length);

    int GetFileCount() const { return mEntries.size(); }
    qint64 GetTotalUncompressedSize() const;
    bool GetFileHeader(int index, ZipEntry& entry) const;
    static bool IsDirectory(const ZipEntry& entry);
    static bool IsSymbolicLink(const ZipEntry& entry);

    // Decodes the entry into the sink and finishes it. Fails, without finishing the sink, when
    // the entry reaches outside the archive, its method is neither stored nor deflate, its data
    // do not decode, or what came out differs from the size and CRC-32 the directory gives.
    bool ExtractFile(int index, ZipReaderCallback& sink) const;

    // For an archive that is a read-only view of a file: a large entry's compressed bytes leave
    // the process's working set as they are decoded (the file keeps them), so that extracting
    // holds a bounded part of the archive in memory whatever an entry's size. Never for bytes
    // the process itself holds: those would be lost.
    void SetReleasesReadViewPages(bool releases) { mReleasesReadViewPages = releases; }

    void Reset();

private:
    bool findEndRecord();
    void findZip64Record();
    bool placeDirectory();
    bool loadCentralDirectory();
    bool parseEntry(quint64& offset, ZipEntry& entry) const;
    bool extractStored(const ZipEntry& entry, quint64 dataStart, ZipReaderCallback& sink) const;
    bool extractDeflated(const ZipEntry& entry, quint64 dataStart, ZipReaderCallback& sink) const;
    // Whether `length` bytes from `offset` lie within the archive.
    bool fits(quint64 offset, quint64 length) const;

    const unsigned char* mBase = nullptr;
    quint64 mLength = 0;
    bool mReleasesReadViewPages = false;
    quint64 mWindowSize = 0;
    ZipEndOfCentralDirectory mEnd;
    quint64 mEndOffset = 0;
    Zip64EndOfCentralDirectoryLocator mZip64Locator;
    Zip64EndOfCentralDirectory mZip64Record;
    quint64 mZip64RecordOffset = 0;
    bool mUsesZip64 = false;
    QList<ZipEntry> mEntries;
    bool mDirectoryLoaded = false;
    bool mOpen = false;
};

} // namespace ThinSetup
} // namespace Velmar
