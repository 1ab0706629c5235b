#include "TelemetryAPI/dev/source/TelemetryFolder.h"

#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetrySystem.h"

#include "support/io/SpecialDirectory.h"

#include "oslayer/ShellDirectory.h"

namespace VelmarTelemetry {

namespace {
constexpr int kFolderCapacity = 512;
} // namespace

YarroSTL::string16 MakeTelemetryFolder(bool sharedFallback)
{
    YarroSTL::string16 folder;
    CreateAppDataDirectory(TelemetryConfig::getTelemetryFolder(), folder);
    if (!folder.empty() || !sharedFallback)
        return folder;
    char16_t shared[kFolderCapacity];
    if (Yarro::IO::GetSpecialDirectory(Yarro::IO::kSpecialDirectorySharedAppData, shared, true, kFolderCapacity) < 0)
        return {};
    folder = shared;
    folder += TelemetryConfig::getTelemetryFolder();
    oslayer::SHCreateDirectoryExW(std::u16string(folder.begin(), folder.end()));
    return folder;
}

} // namespace VelmarTelemetry
