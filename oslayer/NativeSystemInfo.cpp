#include "oslayer/NativeSystemInfo.h"

#include "oslayer/Cpuid.h"

namespace oslayer {

void GetNativeSystemInfo(SYSTEM_INFO& info)
{
#if defined(__x86_64__)
    info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
    info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
    info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
#else
    info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    if (info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64
        || info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL) {
        const std::uint32_t signature = Cpuid(1).eax;
        std::uint32_t family = (signature >> 8) & 0xF;
        std::uint32_t model = (signature >> 4) & 0xF;
        if (family == 0xF)
            family += (signature >> 20) & 0xFF;
        if (family == 0x6 || family >= 0xF)
            model |= ((signature >> 16) & 0xF) << 4;
        info.wProcessorLevel = static_cast<std::uint16_t>(family);
        info.wProcessorRevision = static_cast<std::uint16_t>(model << 8 | (signature & 0xF));
    }
}

} // namespace oslayer
