#include "services/rest/SslSafeNetworkDiskCache.h"

namespace {

// Without one of these an https reply would land on disk only because Qt stores whatever it is
// not told to keep out, which for personal pages is the wrong default.
bool carriesValidatorOrCacheInstructions(const QNetworkCacheMetaData::RawHeaderList& headers)
{
    for (const QNetworkCacheMetaData::RawHeader& header : headers) {
        const QByteArray name = header.first.toLower();
        if (name == "etag" || name == "last-modified" || name == "cache-control")
            return true;
    }
    return false;
}

} // namespace

SslSafeNetworkDiskCache::SslSafeNetworkDiskCache(QObject* parent)
    : QNetworkDiskCache(parent)
{
}

QIODevice* SslSafeNetworkDiskCache::prepare(const QNetworkCacheMetaData& metaData)
{
    if (metaData.url().scheme().toLower() != QLatin1String("https") || !metaData.saveToDisk())
        return QNetworkDiskCache::prepare(metaData);
    QNetworkCacheMetaData decided = metaData;
    decided.setSaveToDisk(carriesValidatorOrCacheInstructions(metaData.rawHeaders()));
    return QNetworkDiskCache::prepare(decided);
}
