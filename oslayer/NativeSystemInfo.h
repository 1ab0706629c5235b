#pragma once
// GetNativeSystemInfo: the processor architecture of the machine, and on x86 the processor's
// family (level) and model and stepping (revision) as CPUID gives them.

#include <cstdint>

namespace oslayer {

constexpr std::uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr std::uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr std::uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
    std::uint16_t wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
    std::uint16_t wProcessorLevel = 0;    // the family, extended family included
    std::uint16_t wProcessorRevision = 0; // model << 8 | stepping, extended model included
};

void GetNativeSystemInfo(SYSTEM_INFO& info);

} // namespace oslayer
