#include "services/downloader/DownloadDebugDataManager.h"

#include "services/downloader/DownloadDebugDataCollector.h"

namespace Velmar {
namespace Downloader {
namespace Debug {

DownloadDebugDataManager* DownloadDebugDataManager::sInstance = nullptr;

void DownloadDebugDataManager::init()
{
    sInstance = new DownloadDebugDataManager();
}

DownloadDebugDataManager* DownloadDebugDataManager::instance()
{
    if (!sInstance)
        init();
    return sInstance;
}

void DownloadDebugDataManager::destroy()
{
    if (sInstance)
        sInstance->deleteLater();
    sInstance = nullptr;
}

DownloadDebugDataManager::~DownloadDebugDataManager()
{
    QWriteLocker locker(&mLock);
    for (DownloadDebugDataCollector* collector : qAsConst(mCollectors))
        collector->deleteLater();
    mCollectors.clear();
}

DownloadDebugDataCollector* DownloadDebugDataManager::addDownload(const QString& id)
{
    DownloadDebugDataCollector* collector = nullptr;
    {
        QWriteLocker locker(&mLock);
        if (DownloadDebugDataCollector* previous = mCollectors.take(id))
            previous->deleteLater();
        collector = new DownloadDebugDataCollector(this);
        mCollectors.insert(id, collector);
    }
    emit downloadAdded(id);
    return collector;
}

DownloadDebugDataCollector* DownloadDebugDataManager::getDataCollector(const QString& id) const
{
    QReadLocker locker(&mLock);
    return mCollectors.value(id, nullptr);
}

void DownloadDebugDataManager::removeDownload(const QString& id)
{
    {
        QWriteLocker locker(&mLock);
        mCollectors.remove(id);
    }
    emit downloadRemoved(id);
}

} // namespace Debug
} // namespace Downloader
} // namespace Velmar
