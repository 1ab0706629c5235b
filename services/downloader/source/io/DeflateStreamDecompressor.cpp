#include "services/downloader/source/io/DeflateStreamDecompressor.h"

#include "services/crypto/Crc32.h"
#include "services/downloader/MemBuffer.h"

#include <QFile>

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace Velmar {
namespace Downloader {
namespace ZLibDecompressor {

namespace {

const char kStateTag[] = "stream_0000003";
constexpr int kTagLength = 14;
// Tag, input count, output count, bits, their byte, window length; then the window and a CRC-32
// of everything before it.
constexpr int kFixedLength = kTagLength + 8 + 8 + 1 + 1 + 4;
constexpr int kMaxStateFile = kFixedLength + DeflateStreamDecompressor::kWindowSize + 4;

void putLE(QByteArray& out, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

quint64 getLE(const unsigned char* p, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

quint32 crcOf(const void* data, qint64 length)
{
    return Services::Crc32(0, data, static_cast<std::size_t>(length));
}

} // namespace

DeflateStreamDecompressor::DeflateStreamDecompressor() = default;

DeflateStreamDecompressor::~DeflateStreamDecompressor()
{
    Shutdown();
}

int DeflateStreamDecompressor::startInflater()
{
    return inflateInit2(mStream, -15);
}

int DeflateStreamDecompressor::Init()
{
    if (mInitialized)
        return mStatus;
    if (!mStream)
        mStream = new z_stream();
    std::memset(mStream, 0, sizeof(z_stream));
    mStatus = startInflater();
    if (mStatus == Z_OK) {
        mInitialized = true;
        mReady = true;
        mTotalIn = 0;
        mTotalOut = 0;
        mLastOutput = 0;
        mPendingOutput = false;
        mWindow.assign(kWindowSize, 0);
        mWindowPos = 0;
        mWindowFill = 0;
        mCheckpoint = Checkpoint();
    }
    AllocateDecompressionBuffer(kOutputBufferGrowth);
    return mStatus;
}

void DeflateStreamDecompressor::AllocateDecompressionBuffer(int bytes)
{
    unsigned char* grown = new unsigned char[static_cast<size_t>(mOutputSize) + bytes];
    if (mOutput && mOutputSize)
        std::memcpy(grown, mOutput, static_cast<size_t>(mOutputSize));
    delete[] mOutput;
    mOutput = grown;
    mOutputSize += bytes;
}

void DeflateStreamDecompressor::FreeDecompressionBuffer()
{
    delete[] mOutput;
    mOutput = nullptr;
    mOutputSize = 0;
}

int DeflateStreamDecompressor::StartBuffer(const void* data, qint64 length)
{
    if (!data || length < 0 || length > 0xFFFFFFFFll)
        return -1;
    if (!mInitialized) {
        const int status = Init();
        if (status != 0)
            return status;
    }
    mPendingOutput = false;
    mStream->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    mStream->avail_in = static_cast<uInt>(length);
    return 0;
}

void DeflateStreamDecompressor::remember(const unsigned char* data, unsigned length)
{
    if (length >= kWindowSize) {
        std::memcpy(mWindow.data(), data + length - kWindowSize, kWindowSize);
        mWindowPos = 0;
        mWindowFill = kWindowSize;
        return;
    }
    const unsigned first = std::min(length, kWindowSize - mWindowPos);
    std::memcpy(mWindow.data() + mWindowPos, data, first);
    std::memcpy(mWindow.data(), data + first, length - first);
    mWindowPos = (mWindowPos + length) % kWindowSize;
    mWindowFill = std::min(kWindowSize, mWindowFill + length);
}

void DeflateStreamDecompressor::checkpoint(int unusedBits)
{
    mCheckpoint.input = mTotalIn;
    mCheckpoint.output = mTotalOut;
    mCheckpoint.bits = static_cast<unsigned char>(unusedBits);
    mCheckpoint.byte = unusedBits ? mLastInputByte : 0;
    mCheckpoint.window.resize(mWindowFill);
    const unsigned start = (mWindowPos + kWindowSize - mWindowFill) % kWindowSize;
    const unsigned first = std::min(mWindowFill, kWindowSize - start);
    if (mWindowFill) {
        std::memcpy(mCheckpoint.window.data(), mWindow.data() + start, first);
        std::memcpy(mCheckpoint.window.data() + first, mWindow.data(), mWindowFill - first);
    }
}

int DeflateStreamDecompressor::Decompress()
{
    if (!mInitialized) {
        mStatus = -1;
        return -1;
    }
    mLastOutput = 0;
    // After the end of the stream the inflater is gone; bytes behind the end are not inflated.
    if (mStatus == Z_STREAM_END || (mStream->avail_in == 0 && !mPendingOutput) || mStatus < 0)
        return mStatus;

    z_stream& s = *mStream;
    s.next_out = mOutput;
    s.avail_out = static_cast<uInt>(mOutputSize);
    bool restarted = false;
    int status = Z_OK;
    for (;;) {
        const uInt inBefore = s.avail_in;
        unsigned char* outBefore = s.next_out;
        // Z_BLOCK stops at every block boundary, where the checkpoint is taken; the loop then
        // carries on, so a step still ends only when the input or the output buffer is used up.
        status = inflate(&s, Z_BLOCK);
        const uInt consumed = inBefore - s.avail_in;
        const unsigned produced = static_cast<unsigned>(s.next_out - outBefore);
        if (consumed) {
            mLastInputByte = s.next_in[-1];
            mTotalIn += consumed;
        }
        if (produced) {
            remember(outBefore, produced);
            mTotalOut += produced;
        }
        if (status == Z_DATA_ERROR && !restarted) {
            // The data may run into the next member's local header: start a new stream behind it.
            qint64 headerLength = 0;
            if (ProcessPKZipHeader(s.next_in, s.avail_in, headerLength) != 0 || headerLength > s.avail_in) {
                mLastOutput = s.next_out - mOutput;
                mStatus = -1;
                inflateEnd(&s);
                return -1;
            }
            inflateEnd(&s);
            Bytef* nextIn = s.next_in;
            const uInt availIn = s.avail_in;
            Bytef* nextOut = s.next_out;
            const uInt availOut = s.avail_out;
            std::memset(&s, 0, sizeof(z_stream));
            status = startInflater();
            s.next_in = nextIn + headerLength;
            s.avail_in = availIn - static_cast<uInt>(headerLength);
            s.next_out = nextOut;
            s.avail_out = availOut;
            if (status != Z_OK)
                break;
            mTotalIn += static_cast<quint64>(headerLength);
            mWindowFill = 0;
            checkpoint(0);
            restarted = true;
            continue;
        }
        if (status == Z_OK && (s.data_type & 128)) {
            if (!(s.data_type & 64)) {
                checkpoint(s.data_type & 7);
            } else {
                // The last block is done: one call without the stop at block ends reaches the
                // end of the stream, which needs neither input nor output space.
                status = inflate(&s, Z_SYNC_FLUSH);
                break;
            }
        }
        if (status != Z_OK || s.avail_out == 0 || s.avail_in == 0)
            break;
    }

    mLastOutput = s.next_out - mOutput;
    if (status == Z_BUF_ERROR)
        status = Z_OK;
    if (status == Z_OK && s.avail_in == 0 && s.avail_out == 0)
        mPendingOutput = true;
    else
        mPendingOutput = false;
    if (status == Z_STREAM_END || status < 0)
        inflateEnd(&s);
    mStatus = status;
    return status;
}

bool DeflateStreamDecompressor::HasMoreOutput() const
{
    // Only a live inflater has more to give; a stream that ended or failed leaves its input.
    return mStream && mStatus == Z_OK && (mStream->avail_in > 0 || mLastOutput > 0);
}

bool DeflateStreamDecompressor::NeedsMoreInput() const
{
    return mStream && mStatus == Z_OK;
}

int DeflateStreamDecompressor::ProcessPKZipHeader(const unsigned char* buffer, qint64 length, qint64& headerLength)
{
    if (!buffer || length < 32 || buffer[0] != 'P' || buffer[1] != 'K')
        return -1;
    MemBuffer header(const_cast<unsigned char*>(buffer), 30, false);
    header.SetByteOrder(MemBuffer::LittleEndian);
    header.getULong();   // signature
    header.getUShort();  // version
    header.getUShort();  // flags
    header.getUShort();  // method
    header.getUShort();  // time
    header.getUShort();  // date
    header.getULong();   // CRC-32
    header.getULong();   // compressed size
    header.getULong();   // uncompressed size
    const unsigned nameLength = header.getUShort();
    const unsigned extraLength = header.getUShort();
    headerLength = 30 + nameLength + extraLength;
    return 0;
}

int DeflateStreamDecompressor::Shutdown()
{
    FreeDecompressionBuffer();
    mLastOutput = 0;
    mTotalIn = 0;
    mTotalOut = 0;
    if (mStream) {
        if (mInitialized)
            inflateEnd(mStream);
        delete mStream;
        mStream = nullptr;
    }
    mInitialized = false;
    mReady = false;
    mPendingOutput = false;
    mStatus = 0;
    mWindowFill = 0;
    mWindowPos = 0;
    return 0;
}

int DeflateStreamDecompressor::SaveStream(const QString& path)
{
    QByteArray state;
    state.reserve(kMaxStateFile);
    state.append(kStateTag, kTagLength);
    putLE(state, mCheckpoint.input, 8);
    putLE(state, mCheckpoint.output, 8);
    if (!mStream || !mInitialized || mStatus != Z_OK) {
        // No live inflater: only the header, which no reader accepts.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        file.write(state);
        return -2;
    }
    state.append(static_cast<char>(mCheckpoint.bits));
    state.append(static_cast<char>(mCheckpoint.byte));
    putLE(state, mCheckpoint.window.size(), 4);
    state.append(reinterpret_cast<const char*>(mCheckpoint.window.data()), static_cast<int>(mCheckpoint.window.size()));
    putLE(state, crcOf(state.constData(), state.size()), 4);

    // Written beside and renamed over, so that an interrupted save leaves the previous state. Not
    // synced to the disk: a state torn by a power loss fails its CRC and the entry restarts,
    // which costs less than a sync every few chunks.
    const QString partial = PartialStatePath(path);
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    const bool written = file.write(state) == state.size();
    file.close();
    if (!written || std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        return -1;
    }
    return 0;
}

QString DeflateStreamDecompressor::PartialStatePath(const QString& path)
{
    return path + QStringLiteral(".part");
}

int DeflateStreamDecompressor::ResumeStream(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    Shutdown();
    Init();
    if (!mStream || !mInitialized)
        return -2;
    const QByteArray state = file.read(kMaxStateFile + 1);
    const auto* p = reinterpret_cast<const unsigned char*>(state.constData());
    if (state.size() < kTagLength)
        return -1;
    if (std::memcmp(p, kStateTag, kTagLength) != 0)
        return -1; // unknown, or an older build's copy of the inflater's private state ("stream_persist", "stream_0000002")
    if (state.size() < kFixedLength + 4)
        return -1;
    const quint64 input = getLE(p + 14, 8);
    const quint64 output = getLE(p + 22, 8);
    const unsigned bits = p[30];
    const unsigned char byte = p[31];
    const quint64 windowLength = getLE(p + 32, 4);
    if (bits > 7 || windowLength > kWindowSize || windowLength > output ||
        state.size() != kFixedLength + static_cast<int>(windowLength) + 4)
        return -1;
    const int body = kFixedLength + static_cast<int>(windowLength);
    if (getLE(p + body, 4) != crcOf(p, body))
        return -1;

    if (windowLength && inflateSetDictionary(mStream, p + kFixedLength, static_cast<uInt>(windowLength)) != Z_OK)
        return -1;
    if (bits && inflatePrime(mStream, static_cast<int>(bits), byte >> (8 - bits)) != Z_OK)
        return -1;
    mTotalIn = input;
    mTotalOut = output;
    mWindowFill = 0;
    mWindowPos = 0;
    remember(p + kFixedLength, static_cast<unsigned>(windowLength));
    mLastInputByte = byte;
    checkpoint(static_cast<int>(bits));
    mStatus = Z_OK;
    return 0;
}

} // namespace ZLibDecompressor
} // namespace Downloader
} // namespace Velmar
