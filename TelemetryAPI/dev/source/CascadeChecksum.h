#pragma once
// The checksum of small cache files: four running sums, each over the one before. It detects
// damage and carries no key.

#include <cstddef>
#include <cstdint>

namespace VelmarTelemetry {

constexpr std::size_t kCascadeChecksumLanes = 4;

// Updates `state` (s0 to s3, started at 0 by the caller) with `count` bytes, each taken as a
// signed byte. Stored, the state is 32 bytes: each lane little-endian, s0 first.
void CascadeChecksum(const void* bytes, std::size_t count, std::uint64_t (&state)[kCascadeChecksumLanes]);

} // namespace VelmarTelemetry
