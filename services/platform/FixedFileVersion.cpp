#include "services/platform/FixedFileVersion.h"

#include <cstring>
#include <string>
#include <vector>

namespace Velmar {
namespace Services {
namespace PlatformService {

bool fixedFileVersionInfo(const QString& path, oslayer::VS_FIXEDFILEINFO& info)
{
    const std::u16string file = path.toStdU16String();
    oslayer::DWORD handle = 0;
    const oslayer::DWORD size = oslayer::GetFileVersionInfoSizeW(file, &handle);
    if (size == 0)
        return false;
    std::vector<unsigned char> block(size);
    if (!oslayer::GetFileVersionInfoW(file, handle, size, block.data()))
        return false;
    const void* root = nullptr;
    unsigned length = 0;
    if (!oslayer::VerQueryValueW(block.data(), u"\\", &root, &length) || length < sizeof(info))
        return false;
    std::memcpy(&info, root, sizeof(info));
    return true;
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
