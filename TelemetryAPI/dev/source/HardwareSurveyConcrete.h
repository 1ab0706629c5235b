#pragma once
// The machine's own survey. The queries that fill it are not part of this build yet: it never
// starts, so every reader sees an unfinished survey and its initial values.

#include "TelemetryAPI/dev/source/HardwareSurvey.h"

namespace VelmarTelemetry {

class HardwareSurveyConcrete : public HardwareSurvey {
public:
    void StartSurvey() override;
    const char* GetOsVersion() override { return ""; }
    std::uint32_t GetOsBitness() override { return 0; }
    const char* GetOsName() override { return "not_set_pc"; }
    const char* GetCpuName() override { return ""; }
    std::uint32_t GetCpuCount() override { return 0; }
    std::uint32_t GetCpuCoreCount() override { return 0; }
    std::uint32_t GetVideoAdapterCount() override { return 0; }
    const char* GetVideoAdapterName(std::uint32_t) override { return ""; }
    std::uint32_t GetVideoMemoryMiB(std::uint32_t) override { return 0; }
    const char* GetOsLocaleName() override { return ""; }
};

} // namespace VelmarTelemetry
