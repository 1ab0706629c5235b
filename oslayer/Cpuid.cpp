#include "oslayer/Cpuid.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace oslayer {

namespace {

CpuidRegisters ProcessorCpuid(std::uint32_t leaf)
{
    CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
    // Hypervisor leaves (0x40000000 up) lie outside both ranges __get_cpuid checks, and a
    // hypervisor answers them itself.
    if (leaf >= 0x40000000u && leaf < 0x80000000u)
        __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
    else if (!__get_cpuid_count(leaf, 0, &r.eax, &r.ebx, &r.ecx, &r.edx))
        r = CpuidRegisters();
#else
    (void)leaf;
#endif
    return r;
}

std::atomic<CpuidFunction> s_function {nullptr};

} // namespace

CpuidRegisters Cpuid(std::uint32_t leaf)
{
    const CpuidFunction function = s_function.load(std::memory_order_acquire);
    return function ? function(leaf) : ProcessorCpuid(leaf);
}

CpuidFunction SetCpuidFunction(CpuidFunction function)
{
    return s_function.exchange(function, std::memory_order_acq_rel);
}

} // namespace oslayer
