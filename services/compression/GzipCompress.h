#pragma once

#include <QByteArray>

namespace Velmar {
namespace Services {

// One gzip member of the given bytes. An empty array means the compression failed (and was
// logged): a successful result always holds at least the gzip header and trailer.
QByteArray gzipData(const char* data, int length);
QByteArray gzipData(const QByteArray& data);

} // namespace Services
} // namespace Velmar
