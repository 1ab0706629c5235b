// The telemetry core ini file of any bytes, in a machine root of this process: the early and
// the full settings are read from it and every value they set is read back. The settings are
// process-wide and a value the file supplied stays locked for the run, so later inputs still
// parse every key but may no longer change what an earlier one locked.

#include "common/FuzzSupport.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"

#include <string>

namespace {

using VelmarFuzz::check;
using VelmarFuzz::touch;

std::string iniPath;

void readBack()
{
    const TelemetryConfig::String8 server = TelemetryConfig::getTelemetryServer();
    touch(server.c_str());
    const std::int32_t port = TelemetryConfig::getTelemetryServerPort();
    check(port == 80 || port == 443, "the server's port follows its scheme");
    touch(TelemetryConfig::getEnvironmentName().c_str());
    touch(TelemetryConfig::getCountriesBlacklist().c_str());
    touch(TelemetryConfig::getHooksBlacklist().c_str());
    touch(TelemetryConfig::getSorvelFilter().c_str());
    touch(TelemetryConfig::getSorvelDataPercentage().c_str());
    touch(TelemetryConfig::getSorvelServer().c_str());
    touch(TelemetryConfig::getTelemetryLocale().c_str());
    TelemetryConfig::getSorvelSendingNonCritical();
    TelemetryConfig::getSpamLevel();
    TelemetryConfig::isTelemetryXmlEnabled();
    for (const auto& breakpoint : TelemetryConfig::getBreakpoints())
        check(!breakpoint.second.empty(), "a breakpoint names its metric");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    iniPath = VelmarFuzz::machineRoot() + "/YarroCore.ini";
    // The path is fixed at its first use, so it is set before any setting is read.
    TelemetryConfig::setCoreIniPath(iniPath.c_str());
    check(TelemetryConfig::getCoreIniPath().size() == iniPath.size(), "the core ini path is the scratch file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmarFuzz::writeScratchFile("machine/YarroCore.ini", data, size);
    TelemetryConfig::readEarlySettings();
    TelemetryConfig::readSettings();
    readBack();
    return 0;
}
