#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

namespace Velmar {
namespace ThinSetup {

// What an unpack wrote for one entry: the CRC-32 the package's directory states, the size, and
// the SHA-256 of the bytes written.
struct UnpackedFile {
    quint32 crc = 0;
    qint64 size = 0;
    QByteArray sha256;
};

// Entry name as the package stores it → what was written for it.
using UnpackedFiles = QMap<QString, UnpackedFile>;

} // namespace ThinSetup
} // namespace Velmar
