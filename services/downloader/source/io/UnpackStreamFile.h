#pragma once
// Writes one zip entry to its destination chunk by chunk as its bytes arrive: stored entries are
// copied, deflate entries inflated. Keeps a running CRC-32, checks it when the last byte is
// written, then truncates and stamps the file. Can take up a destination left by an earlier run
// and keeps per-chunk diagnostics for when something goes wrong.

#include "services/downloader/source/io/VisibleTimedMutex.h"
#include "services/downloader/ChunkDiagnosticRecord.h"
#include "services/downloader/source/io/IUnpackStream.h"

#include <QFile>
#include <QList>
#include <QMap>
#include <QWeakPointer>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace Velmar {
namespace Downloader {

class MemBuffer;
class UnpackStream;
class ContentTagUtility;
namespace ZLibDecompressor {
class DeflateStreamDecompressor;
}

class UnpackStreamFile : public IUnpackStreamFile {
    Q_OBJECT

public:
    static quint32 sMaxCompressedChunkSize;
    static quint32 sMaxUncompressedChunkSize;
    static void setMaxChunkSizes(quint32 compressed, quint32 uncompressed);

    // `root` is the folder below which `filePath` must stay (a stream's unpack root, or the
    // standalone file's own folder); the destination is reached without following links.
    UnpackStreamFile(QWeakPointer<UnpackStream> stream, UnpackStreamFileId id, const QString& root,
                     const QString& filePath, qint64 totalPacked, qint64 totalUnpacked, quint16 dosDate,
                     quint16 dosTime, quint32 attributes, UnpackType::code method, quint32 expectedCrc,
                     const QString& productId, bool tolerateCrcMismatch);
    ~UnpackStreamFile() override;

    UnpackStreamFileId getId() const override { return mId; }
    qint64 getTotalUnpackedBytes() const override { return mTotalUnpacked; }
    qint64 getTotalPackedBytes() const override { return mTotalPacked; }
    qint64 getSavedBytes() const override { return mSaved; }
    qint64 getProcessedBytes() const override { return mProcessed; }
    QString getFileName() const override { return mFilePath; }
    qint32 getErrorType() const override { return mErrorType; }
    int getErrorCode() const override { return mErrorCode; }
    bool processChunk(void* data, quint32 size, QSharedPointer<DownloadChunkDiagnosticInfo> diagnostics,
                      quint32& bytesWritten, bool& fileComplete) override;

    bool isComplete() const { return mSaved == mTotalUnpacked; }
    bool isPartial() const { return mSaved > 0 && mSaved < mTotalUnpacked; }
    bool isShutdown() const { return mShutdown.load(); }
    void shutdown();
    // As shutdown(), waiting at most `ms` for a chunk in progress; false when it is still going.
    bool shutdownWithin(int ms);
    // Stops the file and, when a chunk is in progress (a write that may never return), gives it up
    // without waiting and returns true: that chunk's bytes are taken out of `chunk`, the buffer
    // they were handed from, and freed when it ends, so the buffer's owner may go at once; nothing
    // is kept for resuming. False when idle: shutdown() then returns at once.
    bool abandonIfBusy(MemBuffer* chunk);
    void setContentTagBlock(const QMap<QString, QString>& tags) { mContentTags = tags; }
    // The path's name was found on disk by the stream (in the case it has there, or as given for
    // a file that did not exist): opening it need not look for it in another case again.
    void setNameProbed() { mNameProbed = true; }
    quint32 chunkLimit() const { return mChunkLimit; }

    void Error(const DownloadErrorInfo& error, bool discard, bool halt);

    static QString GetDecompressorFilename(const QString& path);
    static bool PeekProcessedBytes(const QString& path, UnpackType::code method, qint64& processed);
    qint32 tryResume();
    void SaveDecompressor();
    void Cleanup(bool discard);
    void ClobberFiles();
    void ResetUnpackFileProgress();
    void DumpDiagnosticData();
    static QString escapeDiagnosticText(const QString& text);

private:
    // Counts a chunk in progress for as long as it lives; entered() is false when the file was
    // stopped first, and then the chunk must not read its bytes.
    class ChunkInProgress {
    public:
        explicit ChunkInProgress(UnpackStreamFile& file);
        ~ChunkInProgress();
        ChunkInProgress(const ChunkInProgress&) = delete;
        ChunkInProgress& operator=(const ChunkInProgress&) = delete;
        bool entered() const { return mEntered; }

    private:
        UnpackStreamFile& mFile;
        bool mEntered = false;
    };
    struct FreeBytes {
        void operator()(unsigned char* bytes) const { std::free(bytes); }
    };

    bool prepDestinationFileForWriting();
    bool writeChunk_Compressed(const void* data, quint32 size, quint32& bytesWritten);
    bool writeChunk_Uncompressed(const void* data, quint32 size, quint32& bytesWritten);
    bool writeChunkToDisk(const void* data, qint64 length);
    bool finishFile();
    // Output that would run past the entry's declared size is never written.
    bool refuseExcess(qint64 wouldBeSaved);
    void recordChunk(const DownloadChunkDiagnosticInfo& diagnostics);
    void raise(qint32 type, int code, const char* function, int line, const QString& context, bool discard,
               bool halt);
    void immediateError(const QString& name, const QString& detail, const char* function, int line) const;
    void redownload(const QString& path, const char* reason, int systemError) const;
    void deleteDecompressor();
    // Closes the destination, its descriptor by this code rather than inside Qt: ThreadSanitizer
    // does not see Qt's close, and would take the number's next owner for a race with this one.
    void closeDestination();
    bool removeOne(const QString& path, bool stateFile);
    void removeInterruptedSave() const;

    QWeakPointer<UnpackStream> mStream;
    // Made by a stream (not a standalone file): once that stream is gone, the file is as shut down.
    const bool mOfAStream;
    std::atomic<bool> mShutdown {false};
    QString mProductId;
    UnpackStreamFileId mId;
    QString mFilePath;
    quint16 mDosDate;
    quint16 mDosTime;
    quint32 mAttributes;
    qint64 mTotalUnpacked;
    qint64 mTotalPacked;
    qint64 mSaved = 0;
    qint64 mProcessed = 0;
    quint32 mCrcRegister = 0xFFFFFFFF;
    quint32 mExpectedCrc;
    UnpackType::code mMethod;
    bool mTolerateCrcMismatch;
    quint32 mChunkLimit;
    qint32 mErrorType = 0;
    int mErrorCode = 0;
    int mChunkCount = 0;
    std::unique_ptr<ZLibDecompressor::DeflateStreamDecompressor> mDecompressor;
    QFile mFile;
    QMap<QString, QString> mContentTags;
    std::unique_ptr<ContentTagUtility> mTagWriter;
    bool mNameProbed = false;

    QString mSourceUrl;
    QString mHostName;
    QMap<QString, QList<ChunkDiagnosticRecord>> mRecordsByAddress;
    ChunkDiagnosticRecord mLastRecord;

    QString mRoot;      // with a trailing "/"
    QString mRelative;  // below mRoot, "/"-separated

    // Held while a chunk is processed; shutdown() waits on it.
    VisibleTimedMutex mMutex;
    // Taken alone, never with another lock held inside it.
    std::mutex mBusyLock;
    int mChunksInProgress = 0;
    std::atomic<bool> mAbandoned {false};
    std::vector<std::unique_ptr<unsigned char, FreeBytes>> mAdoptedChunks;
};

} // namespace Downloader
} // namespace Velmar
