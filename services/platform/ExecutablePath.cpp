#include "services/platform/ExecutablePath.h"

#include "oslayer/ModuleFileName.h"

#include <QFileInfo>

#include <vector>

namespace Velmar {
namespace Services {
namespace PlatformService {

QString executableFilePath()
{
    // Grown until the path fits: a cut path would name another file.
    for (oslayer::DWORD capacity = 260; capacity <= 32768; capacity *= 2) {
        std::vector<char16_t> buffer(capacity);
        const oslayer::DWORD length = oslayer::GetModuleFileNameW(nullptr, buffer.data(), capacity);
        if (length == 0)
            return {};
        if (length < capacity)
            return QString::fromUtf16(buffer.data(), static_cast<int>(length));
    }
    return {};
}

QString executableFolder()
{
    const QString path = executableFilePath();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
