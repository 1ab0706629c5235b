#include "services/platform/FixedFileVersion.h"

namespace Velmar {
namespace Services {
namespace PlatformService {

bool fixedFileVersionInfo(const QString& path, oslayer::VS_FIXEDFILEINFO& info)
{
    return oslayer::GetFixedFileVersion(path.toStdU16String(), &info);
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
