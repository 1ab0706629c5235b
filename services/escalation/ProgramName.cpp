#include "services/escalation/ProgramName.h"

#include "oslayer/VersionInfo.h"

#include <QDir>

#include <vector>

namespace Velmar {
namespace Escalation {

QString OriginalProgramName(const QString& path)
{
    const std::u16string file = QDir::toNativeSeparators(path).toStdU16String();
    oslayer::DWORD handle = 0;
    const oslayer::DWORD size = oslayer::GetFileVersionInfoSizeW(file, &handle);
    std::vector<char> block(size);
    const void* value = nullptr;
    unsigned length = 0;
    if (size == 0 || !oslayer::GetFileVersionInfoW(file, handle, size, block.data())
        || !oslayer::VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\OriginalFilename", &value, &length)
        || length == 0 || !value)
        return QString();
    return QString::fromUtf16(static_cast<const char16_t*>(value));
}

} // namespace Escalation
} // namespace Velmar
