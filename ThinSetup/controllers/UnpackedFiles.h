#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

namespace Velmar {
namespace ThinSetup {

// What an unpack wrote for one entry: the CRC-32 the package's directory states and the size.
struct UnpackedFile {
    quint32 crc = 0;
    qint64 size = 0;
};

// Entry name as the package stores it → what was written for it.
using UnpackedFiles = QMap<QString, UnpackedFile>;

} // namespace ThinSetup
} // namespace Velmar
