#include "support/stdc/RandomGenerator.h"

#include <x86intrin.h>

namespace Yarro {
namespace StdC {

void RandomGenerator::SetSeed(std::uint32_t seed)
{
    if (seed == kSeedFromCycleCounter)
        seed = static_cast<std::uint32_t>(__rdtsc());
    mnSeed = seed != 0 ? seed : 0xAAAAAAAAu;
}

} // namespace StdC
} // namespace Yarro
