#pragma once
// A hold on the process's shared CRC map of one file, released when it goes: while any hold
// lasts, the map is read at most once, however many steps look at it.

#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"

#include <QString>

namespace Velmar {
namespace ThinSetup {

class SharedCrcMap {
public:
    explicit SharedCrcMap(const QString& path)
        : mMap(Downloader::CRCMapFactory::instance()->getCRCMap(path))
    {
    }
    ~SharedCrcMap() { Downloader::CRCMapFactory::instance()->releaseCRCMap(mMap); }
    SharedCrcMap(const SharedCrcMap&) = delete;
    SharedCrcMap& operator=(const SharedCrcMap&) = delete;
    Downloader::CRCMap* operator->() const { return mMap; }

private:
    Downloader::CRCMap* mMap;
};

} // namespace ThinSetup
} // namespace Velmar
