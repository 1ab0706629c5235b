#pragma once
// A fixed ring of recent (bytes, tick) samples that gives a rate over a sliding time window.

#include <QtGlobal>

#include <vector>

namespace Velmar {
namespace Downloader {

class TransferRateWindow {
public:
    explicit TransferRateWindow(int slotCount);

    void addSample(qint64 bytes, qint64 tick);
    quint64 bps(qint64 tick) const { return bpsWith(0, tick); }
    quint64 bpsWith(qint64 extraBytes, qint64 tick) const;
    void expireOlderThan(qint64 windowLength, qint64 now);
    void reset();

private:
    struct Sample {
        qint64 bytes = 0;
        qint64 tick = 0; // 0: empty
    };

    void recompute();

    int mNext = 0;
    std::vector<Sample> mSlots;
    qint64 mOldestTick;
    qint64 mWindowTotal = 0;
};

} // namespace Downloader
} // namespace Velmar
