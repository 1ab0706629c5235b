#include "services/downloader/ChunkSizeSpeedTracker.h"

#include "services/downloader/DownloadService.h"

namespace Velmar {
namespace Downloader {

ChunkSizeSpeedTracker::ChunkSizeSpeedTracker(quint64 count)
    : mSamples(static_cast<size_t>(count), DownloadService::minRequestSize())
{
}

void ChunkSizeSpeedTracker::addSample(quint64 bytes, quint64 milliseconds)
{
    if (milliseconds == 0 || mSamples.empty())
        return;
    mSamples[static_cast<size_t>(mNextIndex)] = bytes * 1000 / milliseconds;
    mNextIndex = (mNextIndex + 1) % mSamples.size();
}

quint64 ChunkSizeSpeedTracker::averageRecentBPS() const
{
    if (mSamples.empty())
        return 0;
    quint64 sum = 0;
    for (const quint64 sample : mSamples)
        sum += sample;
    return sum / mSamples.size();
}

quint64 ChunkSizeSpeedTracker::slowestRecentBPS() const
{
    quint64 slowest = DownloadService::maxRequestSize();
    for (const quint64 sample : mSamples)
        slowest = qMin(slowest, sample);
    return slowest;
}

} // namespace Downloader
} // namespace Velmar
