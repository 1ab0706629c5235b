#include "services/downloader/CRCWorkerThread.h"

#include "services/downloader/CRCMap.h"

namespace Velmar {
namespace Downloader {

CRCWorkerThread::CRCWorkerThread()
{
    setObjectName(QStringLiteral("CRCWorkerThread"));
}

void CRCWorkerThread::setJobDetails(CRCMap* map, CRCMapVerifyProgressProxy* proxy, bool existenceOnly,
                                    const QString& rootFolder, const QString& id)
{
    mMap = map;
    mProxy = proxy;
    mExistenceOnly = existenceOnly;
    mRootFolder = rootFolder;
    mId = id;
}

void CRCWorkerThread::waitForRun()
{
    wait();
    std::lock_guard<std::mutex> lock(mRunLock);
}

void CRCWorkerThread::run()
{
    std::lock_guard<std::mutex> lock(mRunLock);
    if (mMap && mProxy)
        mMap->VerifyThreadProc(mProxy, mExistenceOnly, mRootFolder, mId);
}

} // namespace Downloader
} // namespace Velmar
