#pragma once
// Text ids: the 64-bit FNV-1a variant telemetry uses for every id it derives from a text. Each
// byte is sign-extended before it is mixed in, so bytes 0x80 to 0xFF give other ids than standard
// FNV-1a 64; ids stored or exchanged elsewhere depend on exactly this variant.

#include <cstddef>
#include <cstdint>

namespace VelmarTelemetry {

// 0 for a null or empty text.
std::uint64_t Fnv64Text(const char* text);
// 0 for a null pointer or no bytes.
std::uint64_t Fnv64Bytes(const void* data, std::size_t length);

} // namespace VelmarTelemetry
