#include "services/compression/GzipDeflateStream.h"

namespace Velmar {
namespace Services {

namespace {
constexpr int kLevel = 9;
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
} // namespace

GzipDeflateStream::GzipDeflateStream()
    : mInitResult(deflateInit2(&mStream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                               Z_DEFAULT_STRATEGY))
{
}

GzipDeflateStream::~GzipDeflateStream()
{
    if (mInitResult == Z_OK)
        deflateEnd(&mStream);
}

int GzipDeflateStream::deflate(int flush)
{
    mLastResult = ::deflate(&mStream, flush);
    return mLastResult;
}

bool GzipDeflateStream::isError(int result)
{
    return result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR;
}

} // namespace Services
} // namespace Velmar
