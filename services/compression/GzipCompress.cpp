#include "services/compression/GzipCompress.h"

#include "services/compression/GzipDeflateStream.h"
#include "services/log/Logger.h"

#include <limits>

namespace Velmar {
namespace Services {

namespace {

constexpr int kGrowStep = 65536;
// QByteArray keeps its size in an int and needs a little room for its own header.
constexpr int kMaxOutputSize = std::numeric_limits<int>::max() - 4096;

// The deflate call of gzipData has no way forward: anything but "more room, please".
bool isStuck(const GzipDeflateStream& deflater)
{
    const int result = deflater.lastResult();
    return GzipDeflateStream::isError(result)
        || (result == Z_BUF_ERROR && deflater.stream().avail_out != 0);
}

} // namespace

QByteArray gzipData(const char* data, int length)
{
    if (length < 0) {
        LOG_ERROR << "gzipData called with a negative length: " << length;
        return {};
    }

    // 1. Start deflate over the whole buffer.
    GzipDeflateStream deflater;
    if (deflater.initResult() != Z_OK) {
        LOG_ERROR << "deflateInit2 failed: " << deflater.initResult();
        return {};
    }
    z_stream& stream = deflater.stream();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(length);

    // 2. Offer an output of the input's size.
    QByteArray out(length, Qt::Uninitialized);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());

    // 3. Finish, growing the output while deflate asks for room. Any other answer would repeat
    //    forever, so it ends the attempt.
    while (deflater.deflate(Z_FINISH) != Z_STREAM_END) {
        if (isStuck(deflater) || out.size() > kMaxOutputSize - kGrowStep) {
            LOG_ERROR << "deflate failed: " << deflater.lastResult() << " after " << out.size()
                      << " output bytes";
            return {};
        }
        const int produced = out.size() - static_cast<int>(stream.avail_out);
        out.resize(out.size() + kGrowStep);
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
    }

    // 4. Keep only what deflate filled.
    out.resize(out.size() - static_cast<int>(stream.avail_out));
    return out;
}

QByteArray gzipData(const QByteArray& data)
{
    return gzipData(data.constData(), data.size());
}

} // namespace Services
} // namespace Velmar
