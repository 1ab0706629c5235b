#pragma once
// GetNativeSystemInfo: the processor architecture of the machine.

#include <cstdint>

namespace oslayer {

constexpr std::uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr std::uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr std::uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
    std::uint16_t wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
};

void GetNativeSystemInfo(SYSTEM_INFO& info);

} // namespace oslayer
