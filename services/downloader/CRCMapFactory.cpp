#include "services/downloader/CRCMapFactory.h"

#include "services/downloader/CRCMap.h"
#include "services/log/Logger.h"

namespace Velmar {
namespace Downloader {

CRCMapFactory* CRCMapFactory::instance()
{
    // Made once, also when first asked from several threads; lives until the process ends.
    static CRCMapFactory* const factory = new CRCMapFactory;
    return factory;
}

CRCMap* CRCMapFactory::getCRCMap(const QString& path)
{
    std::lock_guard<std::mutex> guard(mLock);
    Registration& registration = mMaps[path];
    if (!registration.map)
        registration.map = new CRCMap(path);
    ++registration.count;
    LOG_EVENT << "CRC Map created for : " << path << " Ref Count: " << registration.count;
    return registration.map;
}

void CRCMapFactory::releaseCRCMap(CRCMap* map)
{
    if (!map)
        return;
    std::lock_guard<std::mutex> guard(mLock);
    const QString path = map->getCRCMapPath();
    const auto it = mMaps.find(path);
    if (it == mMaps.end() || it->map != map)
        return;
    --it->count;
    LOG_EVENT << "CRC Map released for : " << path << " Ref Count: " << it->count;
    if (it->count <= 0) {
        delete it->map;
        mMaps.erase(it);
        LOG_EVENT << "CRC Map destroyed for : " << path;
    }
}

} // namespace Downloader
} // namespace Velmar
