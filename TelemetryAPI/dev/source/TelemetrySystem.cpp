#include "TelemetryAPI/dev/source/TelemetrySystem.h"

#include "support/io/SpecialDirectory.h"

#include "oslayer/Account.h"
#include "oslayer/ModuleFileName.h"
#include "oslayer/ShellDirectory.h"
#include "oslayer/WideFileOpen.h"

namespace VelmarTelemetry {

namespace {
constexpr std::size_t kUserNameCapacity = 256;
constexpr int kAppDataCapacity = 512;
} // namespace

std::uint32_t GetProgramPath(char16_t* buffer, std::uint32_t capacity)
{
    return oslayer::GetModuleFileNameW(nullptr, buffer, capacity);
}

YarroSTL::string16 GetUserNameText()
{
    std::u16string name;
    if (!oslayer::GetUserNameW(name) || name.size() + 1 > kUserNameCapacity)
        return {};
    return YarroSTL::string16(name.begin(), name.end());
}

int CreateAppDataDirectory(const YarroSTL::string16& relative, YarroSTL::string16& path)
{
    char16_t folder[kAppDataCapacity];
    path.clear();
    if (Yarro::IO::GetSpecialDirectory(Yarro::IO::kSpecialDirectoryUserAppData, folder, true, kAppDataCapacity) < 0)
        return static_cast<int>(oslayer::ERROR_PATH_NOT_FOUND);
    path = folder;
    path += relative;
    return oslayer::SHCreateDirectoryExW(std::u16string(path.begin(), path.end()));
}

std::FILE* OpenWideFile(const char16_t* name, const char16_t* mode)
{
    return oslayer::_wfopen(name, mode);
}

} // namespace VelmarTelemetry
