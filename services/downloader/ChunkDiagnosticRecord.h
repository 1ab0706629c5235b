#pragma once
// What a download worker records of one received chunk.

#include <QString>

namespace Velmar {
namespace Downloader {

struct ChunkDiagnosticRecord {
    qint64 rangeStart = 0;
    qint64 rangeEnd = 0; // the next chunk is contiguous when it starts here
    quint32 crc = 0;
    qint64 time = 0; // seconds since the Unix epoch

    // Compares a new chunk's start with this record's end: 0 contiguous, 1 gap, 2 overlap; the
    // distance in bytes is written in every case.
    int compareStart(qint64 start, qint64& difference) const;

    // "[Time=%1][Rng=%2-%3][CRC=%4]", every number in lower-case hexadecimal.
    QString toString() const;
};

} // namespace Downloader
} // namespace Velmar
