#pragma once
// The process-wide registry of CRC maps: one shared map per map-file path, by reference count.

#include <QMap>
#include <QObject>
#include <QString>

#include <mutex>

namespace Velmar {
namespace Downloader {

class CRCMap;

class CRCMapFactory : public QObject {
    Q_OBJECT

public:
    static CRCMapFactory* instance();

    // The map of the path, created empty and unloaded on first use; never null. Pair every call
    // with one releaseCRCMap.
    CRCMap* getCRCMap(const QString& path);
    void releaseCRCMap(CRCMap* map);

private:
    CRCMapFactory() = default;
    ~CRCMapFactory() override = default;

    struct Registration {
        CRCMap* map = nullptr;
        qint32 count = 0;
    };

    std::mutex mLock;
    QMap<QString, Registration> mMaps;
};

} // namespace Downloader
} // namespace Velmar
