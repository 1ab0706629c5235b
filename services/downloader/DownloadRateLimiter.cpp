#include "services/downloader/DownloadRateLimiter.h"

#include "services/downloader/DownloadService.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/IDownloadSession.h"
#include "services/log/Logger.h"

#include <algorithm>
#include <vector>

namespace Velmar {
namespace Downloader {

namespace {

bool utilizationThrottles(float utilization)
{
    return utilization > 0.0f && utilization <= 1.0f;
}

} // namespace

DownloadRateLimiter::DownloadRateLimiter(IDownloadSession* session) : mSession(session) {}

DownloadRateLimiter::~DownloadRateLimiter() = default;

qint64 DownloadRateLimiter::getIdealBps()
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    const bool ignore = DownloadService::GetIgnoreUserDownloadRateLimitBps();
    const float utilization = DownloadService::GetDownloadUtilization();

    bool unlimited = false;
    bool throttled = false;
    qint64 rate = 0;
    double shownMbps = 0.0;
    if (utilization > 1.0f || utilization < 0.0f) {
        rate = kUnlimitedBps;
        unlimited = true;
    } else {
        rate = static_cast<qint64>(utilization * kReferenceBps);
        throttled = true;
    }
    shownMbps = static_cast<double>(rate) / 1048576.0;
    if (!ignore) {
        const qint64 limit = static_cast<qint64>(DownloadService::GetUserDownloadRateLimitBps());
        if (limit == 1) {
            rate = 0;
            shownMbps = 0.0;
        } else if (limit > 0 && limit < rate) {
            rate = withOverhead(limit);
            unlimited = false;
            shownMbps = static_cast<double>(limit) / 1048576.0;
        }
    }

    if (rate != mIdealBps) {
        logNewRate(ignore, unlimited, throttled, utilization, shownMbps);
        // A lower budget is measured afresh rather than against releases made under the old one.
        if (rate < mIdealBps)
            mReleaseWindow.reset();
    }
    mIdealBps = rate;
    return rate;
}

void DownloadRateLimiter::logNewRate(bool ignore, bool unlimited, bool throttled, float utilization,
                                     double mbps) const
{
    if (ignore)
        LOG_EVENT << "[Download Rate Limiter] ignoreUserBps";
    if (unlimited)
        LOG_EVENT << "[Download Rate Limiter] New desired MBPS: UNLIMITED";
    else
        LOG_EVENT << "[Download Rate Limiter] New desired MBPS: " << mbps;
    if (throttled)
        LOG_EVENT << "[Download Rate Limiter] throttled by game - utilization set to : " << utilization;
    else
        LOG_EVENT << "[Download Rate Limiter] Not throttled by game";
}

qint64 DownloadRateLimiter::withOverhead(qint64 bps)
{
    if (bps < 96000)
        return bps;
    const qint64 base = bps > 307200 ? bps + 20480 : bps;
    return static_cast<qint64>(static_cast<double>(base) + static_cast<double>(bps) * 0.048);
}

bool DownloadRateLimiter::isLimiting() const
{
    if (utilizationThrottles(DownloadService::GetDownloadUtilization()))
        return true;
    return !DownloadService::GetIgnoreUserDownloadRateLimitBps() && DownloadService::GetUserDownloadRateLimitBps() != 0;
}

short DownloadRateLimiter::getAllowedWorkers(short maxWorkers) const
{
    const float share = std::min(DownloadService::GetDownloadUtilization(), 1.0f);
    short workers = static_cast<short>(static_cast<float>(maxWorkers) * share);
    if (workers < 1)
        workers = 1;
    if (!DownloadService::GetIgnoreUserDownloadRateLimitBps()) {
        const quint64 limit = DownloadService::GetUserDownloadRateLimitBps();
        if (limit >= 1 && limit <= 2621439) {
            short byLimit =
                static_cast<short>(static_cast<float>(limit) / kReferenceBps * static_cast<float>(maxWorkers));
            if (byLimit < 1)
                byLimit = 1;
            if (byLimit < workers)
                return byLimit;
        }
    }
    return workers;
}

qint64 DownloadRateLimiter::getBurstSize() const
{
    const float share = std::min(DownloadService::GetDownloadUtilization(), 1.0f);
    qint64 burst = static_cast<qint64>(static_cast<double>(share) * 0.5 * static_cast<double>(kReferenceBps));
    if (!DownloadService::GetIgnoreUserDownloadRateLimitBps()) {
        const quint64 limit = DownloadService::GetUserDownloadRateLimitBps();
        if (limit > 0) {
            const quint64 effective = limit == 1 ? 0 : limit;
            if (share * kReferenceBps > static_cast<float>(effective))
                burst = static_cast<qint64>(static_cast<double>(effective) * 0.5);
        }
    }
    return burst;
}

void DownloadRateLimiter::holdNotice(RequestId id, qint64 bytes)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mHeld.push_back(HeldNotice {id, bytes, GetTick()});
    releaseNotices();
}

void DownloadRateLimiter::releaseNotices()
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    const qint64 ideal = getIdealBps();
    if (ideal == 0 || mHeld.empty())
        return;

    const qint64 now = GetTick();
    const bool staleRule = utilizationThrottles(DownloadService::GetDownloadUtilization())
                           || DownloadService::GetUserDownloadRateLimitBps() != 0;
    const qint64 staleLimit = now - kStaleNoticeMs;

    std::vector<RequestId> released;
    qint64 releasedBytes = 0;
    qint64 rate = 0;
    do {
        const HeldNotice& first = mHeld.front();
        rate = static_cast<qint64>(mReleaseWindow.bpsWith(first.bytes + releasedBytes, now));
        if (rate <= ideal || (staleRule && first.tick < staleLimit)) {
            releasedBytes += first.bytes;
            released.push_back(first.id);
            mHeld.pop_front();
        }
    } while (rate < ideal && !mHeld.empty());

    if (released.empty())
        return;
    mReleaseWindow.addSample(releasedBytes, now);
    for (const RequestId id : released)
        emit mSession->requestChunkAvailable(id);
}

int DownloadRateLimiter::heldNoticeCount() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return static_cast<int>(mHeld.size());
}

} // namespace Downloader
} // namespace Velmar
