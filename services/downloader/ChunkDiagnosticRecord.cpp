#include "services/downloader/ChunkDiagnosticRecord.h"

namespace Velmar {
namespace Downloader {

int ChunkDiagnosticRecord::compareStart(qint64 start, qint64& difference) const
{
    if (start == rangeEnd) {
        difference = 0;
        return 0;
    }
    if (start > rangeEnd) {
        difference = start - rangeEnd;
        return 1;
    }
    difference = rangeEnd - start;
    return 2;
}

QString ChunkDiagnosticRecord::toString() const
{
    return QStringLiteral("[Time=%1][Rng=%2-%3][CRC=%4]")
        .arg(QString::number(time, 16), QString::number(rangeStart, 16),
             QString::number(rangeEnd, 16), QString::number(crc, 16));
}

} // namespace Downloader
} // namespace Velmar
