#include "services/downloader/CRCMapVerifyProgressProxy.h"

#include "services/downloader/GetTick.h"

namespace Velmar {
namespace Downloader {

namespace {
constexpr qint64 kProgressIntervalMs = 1000;
} // namespace

CRCMapVerifyProgressProxy::CRCMapVerifyProgressProxy(CRCMap* map, bool existenceOnly,
                                                     const QString& rootFolder, const QString& id)
    : mStats(QStringLiteral("CRC Map"), QStringLiteral("not set"))
{
    mThread.setJobDetails(map, this, existenceOnly, rootFolder, id);
}

CRCMapVerifyProgressProxy::~CRCMapVerifyProgressProxy()
{
    mThread.stop();
    // A thread object destroyed while it runs ends the process; a proxy deleted without Cleanup
    // waits for its worker instead.
    mThread.waitForRun();
}

void CRCMapVerifyProgressProxy::Start()
{
    mThread.start(QThread::LowestPriority);
}

void CRCMapVerifyProgressProxy::Cancel()
{
    mThread.stop();
}

void CRCMapVerifyProgressProxy::Cleanup()
{
    disconnect();
    mThread.stop();
    mThread.waitForRun();
    deleteLater();
}

void CRCMapVerifyProgressProxy::verifyThreadUpdateProgress(qint64 bytesDone, qint64 bytesTotal, bool final)
{
    const qint64 now = GetTick();
    if (!final && bytesDone != bytesTotal && now - mLastProgressTick < kProgressIntervalMs)
        return;
    mLastProgressTick = now;
    emit verifyProgress(bytesDone, bytesTotal, static_cast<qint64>(mStats.bps()),
                        mStats.estimatedTimeToCompletion(true));
}

} // namespace Downloader
} // namespace Velmar
