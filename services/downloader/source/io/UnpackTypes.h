#pragma once
// The names that the unpack service, its streams and their callers share.

#include <QtGlobal>

// One file within an unpack stream; travels in queued signals under this name.
typedef qint64 UnpackStreamFileId;

namespace Velmar {
namespace Downloader {
namespace UnpackType {
enum code : quint16 {
    Stored = 0,
    Deflate = 8,
};
} // namespace UnpackType

// The one rule for member names taken from a package: relative, "\" and "/" both separators, and
// no part that could leave the folder it is joined to (absolute, drive, UNC, "..") or that the file
// system would read otherwise (NUL, ':').
bool IsContainedPackageName(const QString& name);

} // namespace Downloader
} // namespace Velmar
