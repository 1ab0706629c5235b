#pragma once
// Turns the process-wide download utilization and the user's rate limit into an ideal rate, and
// applies it to one session: chunk-available notices are let out no faster than that rate, and the
// session learns how many workers it may run and how large its requests may be while limited.
// It does not slow the transfers themselves.
//
// Runs on the session's event thread; the recursive lock also covers holdNotice -> releaseNotices.
// The inputs are read on every call from the download service, which other threads may change.

#include "services/downloader/RequestId.h"
#include "services/downloader/TransferRateWindow.h"

#include <deque>
#include <mutex>

namespace Velmar {
namespace Downloader {

class IDownloadSession;

class DownloadRateLimiter {
public:
    static constexpr qint64 kUnlimitedBps = 1073741824;
    static constexpr float kReferenceBps = 2621440.0f; // 2.5 MiB/s
    static constexpr qint64 kStaleNoticeMs = 2000;

    explicit DownloadRateLimiter(IDownloadSession* session);
    ~DownloadRateLimiter();
    DownloadRateLimiter(const DownloadRateLimiter&) = delete;
    DownloadRateLimiter& operator=(const DownloadRateLimiter&) = delete;

    qint64 getIdealBps();
    bool isLimiting() const;
    short getAllowedWorkers(short maxWorkers) const;
    qint64 getBurstSize() const;
    void holdNotice(RequestId id, qint64 bytes);
    void releaseNotices();
    static qint64 withOverhead(qint64 bps);

    int heldNoticeCount() const;

private:
    struct HeldNotice {
        RequestId id;
        qint64 bytes;
        qint64 tick;
    };

    void logNewRate(bool ignore, bool unlimited, bool throttled, float utilization, double mbps) const;

    IDownloadSession* mSession;
    mutable std::recursive_mutex mLock;
    qint64 mIdealBps = 0;
    std::deque<HeldNotice> mHeld; // oldest first
    TransferRateWindow mReleaseWindow {10};
};

} // namespace Downloader
} // namespace Velmar
