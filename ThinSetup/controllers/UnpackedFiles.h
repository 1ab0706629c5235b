#pragma once

#include <QMap>
#include <QString>

namespace Velmar {
namespace ThinSetup {

// One file an unpack wrote: its CRC-32 as the package states it and its uncompressed size.
struct UnpackedFile {
    quint32 crc = 0;
    qint64 size = 0;
};

// Every file of the last successful unpack, by its entry name in the package.
using UnpackedFiles = QMap<QString, UnpackedFile>;

} // namespace ThinSetup
} // namespace Velmar
