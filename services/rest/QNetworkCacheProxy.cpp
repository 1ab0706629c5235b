#include "services/rest/QNetworkCacheProxy.h"

namespace Velmar {
namespace Services {

QNetworkCacheProxy::QNetworkCacheProxy(std::mutex* cacheLock, QNetworkDiskCache* cache, QObject* parent)
    : QAbstractNetworkCache(parent)
    , mCacheLock(cacheLock)
    , mCache(cache)
{
}

QNetworkCacheMetaData QNetworkCacheProxy::metaData(const QUrl& url)
{
    if (!mCache)
        return {};
    std::lock_guard<std::mutex> lock(*mCacheLock);
    return mCache->metaData(url);
}

void QNetworkCacheProxy::updateMetaData(const QNetworkCacheMetaData& metaData)
{
    if (!mCache)
        return;
    std::lock_guard<std::mutex> lock(*mCacheLock);
    mCache->updateMetaData(metaData);
}

QIODevice* QNetworkCacheProxy::data(const QUrl& url)
{
    if (!mCache)
        return nullptr;
    std::lock_guard<std::mutex> lock(*mCacheLock);
    return mCache->data(url);
}

bool QNetworkCacheProxy::remove(const QUrl& url)
{
    if (!mCache)
        return false;
    std::lock_guard<std::mutex> lock(*mCacheLock);
    return mCache->remove(url);
}

qint64 QNetworkCacheProxy::cacheSize() const
{
    if (!mCache)
        return 0;
    std::lock_guard<std::mutex> lock(*mCacheLock);
    return mCache->cacheSize();
}

QIODevice* QNetworkCacheProxy::prepare(const QNetworkCacheMetaData& metaData)
{
    if (!mCache)
        return nullptr;
    std::lock_guard<std::mutex> lock(*mCacheLock);
    return mCache->prepare(metaData);
}

void QNetworkCacheProxy::insert(QIODevice* device)
{
    if (!mCache)
        return;
    std::lock_guard<std::mutex> lock(*mCacheLock);
    mCache->insert(device);
}

void QNetworkCacheProxy::clear()
{
    if (!mCache)
        return;
    std::lock_guard<std::mutex> lock(*mCacheLock);
    mCache->clear();
}

} // namespace Services
} // namespace Velmar
