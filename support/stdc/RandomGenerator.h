#pragma once
// The state of the library's 32-bit linear congruential generator. Its users advance it with
// state * 1103515245 + 12345 (mod 2^32).

#include <cstdint>

namespace Yarro {
namespace StdC {

class RandomGenerator {
public:
    static constexpr std::uint32_t kSeedFromCycleCounter = 0xFFFFFFFFu;

    explicit RandomGenerator(std::uint32_t seed = kSeedFromCycleCounter) { SetSeed(seed); }

    // kSeedFromCycleCounter takes the low 32 bits of the time-stamp counter; 0, a fixed point of
    // some users' mixing, becomes 0xAAAAAAAA.
    void SetSeed(std::uint32_t seed);
    std::uint32_t GetSeed() const { return mnSeed; }

private:
    std::uint32_t mnSeed = 0;
};

} // namespace StdC
} // namespace Yarro
