#pragma once
// CRC-32 of zip files (reflected polynomial 0xEDB88320), with zlib's calling convention: start
// from 0 and pass each result back in to go on over the next bytes. Large runs go through the
// processor's carry-less multiply where it has one; the rest, and every run elsewhere, through
// zlib. Both give the same value.

#include <cstddef>
#include <cstdint>

namespace Velmar {
namespace Services {

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t length);

// Whether the carry-less multiply is there and allowed.
bool Crc32HardwareOn();
// false makes every call take zlib's code (tests check both); the previous setting.
bool Crc32HardwareAllow(bool allow);

} // namespace Services
} // namespace Velmar
