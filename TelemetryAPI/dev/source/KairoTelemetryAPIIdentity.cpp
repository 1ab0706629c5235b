// The interface's identifier operations and machine-identity accessors.

#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "TelemetryAPI/dev/source/HardwareSurvey.h"
#include "TelemetryAPI/dev/source/SystemInformation.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryTextId.h"

#include "oslayer/Utf.h"

std::uint64_t KairoTelemetryAPI::CalculateIdFromString8(const char* text)
{
    return VelmarTelemetry::Fnv64Text(text);
}

std::uint64_t KairoTelemetryAPI::CalculateIdFromString16(const char16_t* text)
{
    if (!text)
        return 0;
    return CalculateIdFromString8(oslayer::Utf16ToUtf8(text).c_str());
}

YarroSTL::string8 KairoTelemetryAPI::GetMacAddr()
{
    return NonQTVelmarServices::SystemInformation::instance().GetMacAddress();
}

YarroSTL::string8 KairoTelemetryAPI::GetTelemetryMachineHash()
{
    return TelemetryConfig::getMachineHashAsHex();
}

bool KairoTelemetryAPI::IsComputerSurfacePro()
{
    constexpr std::int32_t kSurfaceProCode = 1;
    VelmarTelemetry::HardwareSurvey* survey = getHardwareSurvey();
    return survey && survey->waitForSurvey() && survey->GetSurfaceProCode() == kSurfaceProCode;
}
