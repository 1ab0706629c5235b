// CRC map files of any bytes: loaded as a map (UTF-16 of either order or UTF-8, lines of
// parameters), written back and loaded again, which must always succeed and give the same entries;
// and the same bytes read as the older fixed-layout file.

#include "common/FuzzSupport.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"

#include <QHash>

using Velmar::Downloader::CRCMap;
using Velmar::Downloader::CRCMapData;
using Velmar::Downloader::CRCMapFactory;
using VelmarFuzz::check;

namespace {

// Keys and values that are not valid UTF-16 change when they pass through UTF-8; only maps
// without them must come back exactly.
bool cleanText(const QString& text)
{
    return text.isValidUtf16() && text.toLower().toLower() == text.toLower();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string first = VelmarFuzz::writeScratchFile("map.crc", data, size);
    CRCMapFactory* factory = CRCMapFactory::instance();
    CRCMap* map = factory->getCRCMap(QString::fromStdString(first));
    if (map->Load()) {
        const QByteArray saved = map->serialised();
        const std::string second = VelmarFuzz::writeScratchFile(
            "again.crc", reinterpret_cast<const uint8_t*>(saved.constData()), static_cast<size_t>(saved.size()));
        CRCMap* again = factory->getCRCMap(QString::fromStdString(second));
        again->Clear();
        check(again->Load(), "a written map loads");
        bool clean = true;
        for (const QString& key : map->GetAllKeys()) {
            const CRCMapData entry = map->GetCRC(key);
            clean = clean && cleanText(key) && cleanText(entry.id) && cleanText(entry.jobid);
        }
        if (clean) {
            check(again->GetAllKeys() == map->GetAllKeys(), "keys come back");
            for (const QString& key : map->GetAllKeys()) {
                const CRCMapData a = map->GetCRC(key);
                const CRCMapData b = again->GetCRC(key);
                check(a.crc == b.crc && a.size == b.size && a.id == b.id && a.jobid == b.jobid
                          && a.bytesbuilt == b.bytesbuilt,
                      "entries come back");
            }
        }
        factory->releaseCRCMap(again);
    } else {
        check(!map->IsLoaded() && map->GetAllKeys().isEmpty(), "a failed load leaves an empty map");
    }
    factory->releaseCRCMap(map);

    QHash<QString, quint32> table;
    if (CRCMap::LoadLegacy(QString::fromStdString(first), table))
        check(static_cast<size_t>(table.size()) * 8 <= size, "every legacy entry came from the file");
    return 0;
}
