#pragma once
// One zlib deflate stream producing a single gzip member with the settings every gzip writer of
// the services library uses (level 9, window bits 31 for the gzip wrapper, memory level 8).

#include <zlib.h>

namespace Velmar {
namespace Services {

class GzipDeflateStream {
public:
    GzipDeflateStream();
    ~GzipDeflateStream();
    GzipDeflateStream(const GzipDeflateStream&) = delete;
    GzipDeflateStream& operator=(const GzipDeflateStream&) = delete;

    // The result of deflateInit2 (Z_OK when the stream can be used).
    int initResult() const { return mInitResult; }
    z_stream& stream() { return mStream; }
    const z_stream& stream() const { return mStream; }

    // One deflate() call; remembers its result for lastResult().
    int deflate(int flush);
    int lastResult() const { return mLastResult; }

    // True for the results that mean the stream is broken rather than waiting for room or input.
    // Z_BUF_ERROR only says that no progress was possible in this call.
    static bool isError(int result);

private:
    z_stream mStream {};
    int mInitResult;
    int mLastResult = Z_OK;
};

} // namespace Services
} // namespace Velmar
