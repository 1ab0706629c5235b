#include "ThinSetup/util/PlatformHelpers.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ShellDirectory.h"
#include "oslayer/VersionInfo.h"
#include "oslayer/WinError.h"

#include <vector>

namespace Velmar {
namespace ThinSetup {

ThinSetupError PlatformHelpers::createFolderPath(const QString& path)
{
    const int result = oslayer::SHCreateDirectoryExW(path.toStdU16String());
    if (result == static_cast<int>(oslayer::ERROR_SUCCESS) || result == static_cast<int>(oslayer::ERROR_ALREADY_EXISTS))
        return ThinSetupError(ThinSetupError::kNoError);
    ThinSetupError error(ThinSetupError::kCreateDirectoryFailed);
    error.code = result;
    THINSETUP_ERROR_CONTEXT(&error) << "Unable to create folder path.  SHCreateDirectoryEx Result = " << result;
    return error;
}

ThinSetupError PlatformHelpers::getBinaryVersionPC(const QString& path, QString& version)
{
    const std::u16string file = path.toStdU16String();
    oslayer::DWORD handle = 0;
    const oslayer::DWORD size = oslayer::GetFileVersionInfoSizeW(file, &handle);
    ThinSetupError error(ThinSetupError::kFileReadError);
    if (size == 0) {
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Couldn't load binary (GetFileVersionInfoSize) from: " << path << " ; "
                                        << error.code;
        return error;
    }
    std::vector<unsigned char> data(size, 0);
    if (!oslayer::GetFileVersionInfoW(file, handle, size, data.data())) {
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Couldn't load binary version data (GetFileVersionInfo) from: " << path
                                        << " ; " << error.code;
        return error;
    }
    const void* block = nullptr;
    unsigned length = 0;
    if (!oslayer::VerQueryValueW(data.data(), u"\\", &block, &length) || length < sizeof(oslayer::VS_FIXEDFILEINFO)) {
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Couldn't load binary version data (VerQueryValue) from: " << path << " ; "
                                        << error.code;
        return error;
    }
    const auto* info = static_cast<const oslayer::VS_FIXEDFILEINFO*>(block);
    version = QString::asprintf("%hu.%hu.%hu.%hu", static_cast<unsigned short>(info->dwFileVersionMS >> 16),
                                static_cast<unsigned short>(info->dwFileVersionMS & 0xFFFF),
                                static_cast<unsigned short>(info->dwFileVersionLS >> 16),
                                static_cast<unsigned short>(info->dwFileVersionLS & 0xFFFF));
    return ThinSetupError(ThinSetupError::kNoError);
}

} // namespace ThinSetup
} // namespace Velmar
