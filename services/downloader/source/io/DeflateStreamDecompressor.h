#pragma once
// Inflates the raw deflate data of one zip entry chunk by chunk and keeps, at every deflate block
// boundary, what a fresh inflater needs to carry on from there: the input and output counts, the
// bits of the last input byte that the next block still owns, and the last 32 KiB of output. That
// checkpoint is what SaveStream writes, so a resumed inflater restarts at the last boundary; the
// caller feeds input from the restored input count and rewrites output past the output count.

#include <QString>

#include <QtGlobal>

#include <vector>

struct z_stream_s;

namespace Velmar {
namespace Downloader {
namespace ZLibDecompressor {

class DeflateStreamDecompressor {
public:
    static constexpr int kOutputBufferGrowth = 0x40000;
    static constexpr unsigned kWindowSize = 32768;

    DeflateStreamDecompressor();
    ~DeflateStreamDecompressor();
    DeflateStreamDecompressor(const DeflateStreamDecompressor&) = delete;
    DeflateStreamDecompressor& operator=(const DeflateStreamDecompressor&) = delete;

    int Init();
    int StartBuffer(const void* data, qint64 length);
    int Decompress();
    bool HasMoreOutput() const;
    bool NeedsMoreInput() const;

    const unsigned char* GetDecompressedBuffer() const { return mOutput; }
    qint64 GetDecompressedBytes() const { return mLastOutput; }
    quint64 GetTotalInputBytesProcessed() const { return mTotalIn; }
    quint64 GetTotalOutputBytes() const { return mTotalOut; }

    static int ProcessPKZipHeader(const unsigned char* buffer, qint64 length, qint64& headerLength);

    int Shutdown();
    int SaveStream(const QString& path);
    int ResumeStream(const QString& path);
    // Where SaveStream writes before renaming over `path`; a process that dies in between leaves
    // it behind.
    static QString PartialStatePath(const QString& path);

private:
    void AllocateDecompressionBuffer(int bytes);
    void FreeDecompressionBuffer();
    int startInflater();
    // Appends freshly produced output to the window of the last 32 KiB.
    void remember(const unsigned char* data, unsigned length);
    void checkpoint(int unusedBits);

    z_stream_s* mStream = nullptr;
    unsigned char* mOutput = nullptr;
    int mOutputSize = 0;
    qint64 mLastOutput = 0;
    int mStatus = 0;
    quint64 mTotalIn = 0;
    quint64 mTotalOut = 0;
    bool mInitialized = false;
    bool mReady = false;
    bool mPendingOutput = false;

    // The window as a ring: mWindowFill valid bytes (at most 32 KiB) ending before mWindowPos.
    std::vector<unsigned char> mWindow;
    unsigned mWindowPos = 0;
    unsigned mWindowFill = 0;
    unsigned char mLastInputByte = 0;

    // The last block boundary.
    struct Checkpoint {
        quint64 input = 0;
        quint64 output = 0;
        unsigned char bits = 0;  // unused bits of `byte` still to be read
        unsigned char byte = 0;
        std::vector<unsigned char> window;
    } mCheckpoint;
};

} // namespace ZLibDecompressor
} // namespace Downloader
} // namespace Velmar
