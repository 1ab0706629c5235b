#pragma once
// The fixed part of a program's version resource.

#include "oslayer/VersionInfo.h"

#include <QString>

namespace Velmar {
namespace Services {
namespace PlatformService {

// Reads the version block of `path` and copies its root value ("\"); false when the file has no
// block or the block no complete root value. The signature is the caller's to check.
bool fixedFileVersionInfo(const QString& path, oslayer::VS_FIXEDFILEINFO& info);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
