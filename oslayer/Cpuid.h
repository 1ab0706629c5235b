#pragma once
// The processor's CPUID instruction. Every CPUID of the system goes through Cpuid(), so a test
// can answer in the processor's place.

#include <cstdint>

namespace oslayer {

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

using CpuidFunction = CpuidRegisters (*)(std::uint32_t leaf);

// __cpuid(leaf) with sub-leaf 0. A leaf above the processor's highest basic or extended leaf
// gives all zeros; so does every leaf on a processor without CPUID.
CpuidRegisters Cpuid(std::uint32_t leaf);

// Replaces the instruction for the whole process; null restores it. Returns the one before.
CpuidFunction SetCpuidFunction(CpuidFunction function);

} // namespace oslayer
