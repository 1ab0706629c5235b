#pragma once
// The transfer rates of a session's last few worker transfers, from which the session sizes its
// next requests. Fresh samples hold the minimum request size, so a new session starts as if its
// transfers ran at that many bytes per second. Used on the session's event thread only.

#include <QtGlobal>

#include <vector>

namespace Velmar {
namespace Downloader {

class ChunkSizeSpeedTracker {
public:
    explicit ChunkSizeSpeedTracker(quint64 count);

    // A transfer of `bytes` in `milliseconds`; a 0 ms transfer says nothing and is dropped.
    void addSample(quint64 bytes, quint64 milliseconds);
    quint64 averageRecentBPS() const;
    // The slowest sample, never above the maximum request size.
    quint64 slowestRecentBPS() const;

    const std::vector<quint64>& samples() const { return mSamples; }

private:
    std::vector<quint64> mSamples;
    quint64 mNextIndex = 0;
};

} // namespace Downloader
} // namespace Velmar
