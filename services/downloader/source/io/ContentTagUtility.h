#pragma once
// Writes a package's content tag into the placeholder block of a stored file while it is
// unpacked. The block follows an 8-byte marker; the tag goes in encrypted, followed by four bytes
// that keep the file's CRC-32 what it was, so the entry's CRC check and CRC maps still hold.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

namespace Velmar {
namespace Downloader {

class ContentTagUtility {
public:
    // Bytes after the marker that make the block: 64 kept, 128 of tag, 4 of CRC patch.
    static constexpr int kBlockSize = 196;
    static constexpr qint64 kNotFound = -999;

    ContentTagUtility();
    ~ContentTagUtility();
    ContentTagUtility(const ContentTagUtility&) = delete;
    ContentTagUtility& operator=(const ContentTagUtility&) = delete;

    void Begin(const QMap<QString, QString>& tags, const QString& filePath, qint64 totalSize);
    // Called for every stored chunk before it is written, with the file's CRC register before the
    // chunk and the chunk's file offset. The chunk may come back shorter (bytes withheld until
    // the whole block is at hand) or as a longer buffer owned by this writer (withheld bytes
    // followed by the chunk), valid until the next call.
    void Update(void*& data, quint32& size, quint32 crcRegister, qint64 chunkOffset);
    // Takes up a partial file with the CRC register over what is on disk.
    void Resume(quint32 crcRegister);
    void CreateTagData();
    // Offset of the marker's first byte relative to `data` (negative when it began in earlier
    // data), or kNotFound. `markerRegister` carries the last bytes seen from call to call.
    static qint64 ScanForMarker(quint64& markerRegister, const unsigned char* data, qint64 length);

    bool isDone() const { return mDone; }
    bool isMarkerFound() const { return mMarkerFound; }
    const QByteArray& encryptedTag() const { return mEncryptedTag; }

private:
    bool withhold(unsigned char* chunk, quint32& size, qint64 k);
    void patchBlock(unsigned char* block);

    bool mActive = false;
    bool mForce = false;
    bool mMarkerFound = false;
    bool mDone = false;
    QMap<QString, QString> mTags;
    QString mFilePath;
    QByteArray mEncryptedTag;
    qint64 mTotalSize = 0;
    quint64 mMarkerRegister = 0;
    quint32 mCrcAtBlock = 0;
    qint64 mBlockOffset = 0;
    qint64 mMarkerChunkOffset = 0;
    unsigned char mCarry[300] = {};
    quint32 mCarryLength = 0;
    std::unique_ptr<unsigned char[]> mMerged;
};

} // namespace Downloader
} // namespace Velmar
