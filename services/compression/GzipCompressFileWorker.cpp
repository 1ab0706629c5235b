#include "services/compression/GzipCompressFileWorker.h"

#include "services/compression/GzipDeflateStream.h"
#include "services/log/Logger.h"

#include <QCryptographicHash>
#include <QFile>

namespace Velmar {
namespace Services {

namespace {

constexpr qint64 kSliceSize = 65536;

// Step 3.4: deflates one mapped slice, writing (and hashing) every piece deflate produces.
// False when deflate breaks or `out` does not take a whole piece.
bool compressSlice(GzipDeflateStream& deflater, uchar* slice, qint64 length, int flush,
                   QByteArray& buffer, QCryptographicHash* hash, QFile* out)
{
    z_stream& stream = deflater.stream();
    stream.next_in = slice;
    stream.avail_in = static_cast<uInt>(length);
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        if (GzipDeflateStream::isError(deflater.deflate(flush))) {
            LOG_ERROR << "deflate failed: " << deflater.lastResult();
            return false;
        }
        const qint64 produced = buffer.size() - static_cast<qint64>(stream.avail_out);
        if (hash)
            hash->addData(buffer.constData(), static_cast<int>(produced));
        // A short write loses compressed bytes just as surely as an error does.
        if (out->write(buffer.constData(), produced) != produced) {
            LOG_ERROR << "Writing compressed data failed: " << out->errorString();
            return false;
        }
    } while (stream.avail_out == 0);

    if (flush == Z_FINISH && deflater.lastResult() != Z_STREAM_END) {
        LOG_ERROR << "deflate did not finish the stream: " << deflater.lastResult();
        return false;
    }
    return true;
}

} // namespace

GzipCompressFileWorker::GzipCompressFileWorker() = default;

void GzipCompressFileWorker::cancel()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCancelled = true;
}

void GzipCompressFileWorker::generateMd5()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMd5Enabled = true;
}

void GzipCompressFileWorker::disableMd5()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMd5Enabled = false;
}

QByteArray GzipCompressFileWorker::md5() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mDigest;
}

bool GzipCompressFileWorker::isCancelled() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCancelled;
}

bool GzipCompressFileWorker::isMd5Enabled() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mMd5Enabled;
}

bool GzipCompressFileWorker::start(const QString& path, QFile* out) const
{
    // 1. Open the input; on failure `out` stays untouched.
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        LOG_ERROR << "Unable to open file for compression: " << path << " " << in.errorString();
        return false;
    }

    // 2. The switch is read once, so a digest never mixes runs with and without hashing.
    const qint64 size = in.size();
    GzipDeflateStream deflater;
    if (deflater.initResult() != Z_OK) {
        LOG_ERROR << "deflateInit2 failed: " << deflater.initResult();
        out->close();
        return false;
    }
    const bool withMd5 = isMd5Enabled();
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(static_cast<int>(kSliceSize), Qt::Uninitialized);

    // 3. One slice per turn; the last one (possibly empty, for an empty file) finishes the stream.
    for (qint64 offset = 0;;) {
        if (isCancelled()) {
            LOG_EVENT << "Canceling compression of file: " << path;
            out->close();
            return false;
        }
        const bool last = size - offset <= kSliceSize;
        const qint64 length = last ? size - offset : kSliceSize;
        uchar* slice = length > 0 ? in.map(offset, length) : nullptr;
        if (length > 0 && !slice) {
            LOG_ERROR << "Unable to map " << length << " bytes at " << offset << " of " << path;
            out->close();
            return false;
        }
        offset += length;

        const bool compressed = compressSlice(deflater, slice, length, last ? Z_FINISH : Z_NO_FLUSH,
                                              buffer, withMd5 ? &hash : nullptr, out);
        if (slice)
            in.unmap(slice);
        if (!compressed) {
            out->close();
            return false;
        }
        if (last)
            break;
    }

    // 4. Done: close the output and keep the digest of what it received. The output is flushed
    //    first because close() swallows a failure to write the buffered tail.
    const bool flushed = out->flush();
    out->close();
    if (!flushed) {
        LOG_ERROR << "Writing compressed data failed: " << out->errorString();
        return false;
    }
    if (withMd5) {
        std::lock_guard<std::mutex> lock(mMutex);
        mDigest = hash.result();
    }
    return true;
}

} // namespace Services
} // namespace Velmar
