#pragma once
// One entry of a CRC map.

#include <QString>

namespace Velmar {
namespace Downloader {

struct CRCMapData {
    quint32 crc = 0; // final CRC-32 of the file
    qint64 size = 0;
    QString id; // content id hash of the owning content; may be empty
    QString jobid;
    qint64 bytesbuilt = 0;
};

} // namespace Downloader
} // namespace Velmar
