#include "services/downloader/TransferRateWindow.h"

#include <limits>

namespace Velmar {
namespace Downloader {

TransferRateWindow::TransferRateWindow(int slotCount)
    : mSlots(static_cast<std::size_t>(slotCount > 0 ? slotCount : 0))
    , mOldestTick(std::numeric_limits<qint64>::max())
{
}

void TransferRateWindow::addSample(qint64 bytes, qint64 tick)
{
    if (mSlots.empty())
        return;
    mSlots[static_cast<std::size_t>(mNext)] = {bytes, tick};
    mNext = (mNext + 1) % static_cast<int>(mSlots.size());
    recompute();
}

quint64 TransferRateWindow::bpsWith(qint64 extraBytes, qint64 tick) const
{
    if (mSlots.empty() || mOldestTick == std::numeric_limits<qint64>::max() || tick - mOldestTick <= 0)
        return 0;
    const float seconds = static_cast<float>(tick - mOldestTick) / 1000.0f;
    return static_cast<quint64>(static_cast<double>(mWindowTotal + extraBytes) / static_cast<double>(seconds));
}

void TransferRateWindow::expireOlderThan(qint64 windowLength, qint64 now)
{
    if (windowLength < 0 || now - windowLength < 0)
        return;
    const qint64 limit = now - windowLength;
    for (Sample& sample : mSlots)
        if (sample.tick < limit)
            sample = Sample();
    recompute();
}

void TransferRateWindow::reset()
{
    for (Sample& sample : mSlots)
        sample = Sample();
    recompute();
}

void TransferRateWindow::recompute()
{
    mOldestTick = std::numeric_limits<qint64>::max();
    mWindowTotal = 0;
    for (const Sample& sample : mSlots) {
        if (sample.tick == 0)
            continue;
        mOldestTick = sample.tick < mOldestTick ? sample.tick : mOldestTick;
        mWindowTotal += sample.bytes;
    }
}

} // namespace Downloader
} // namespace Velmar
