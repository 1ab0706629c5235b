#include "TelemetryAPI/dev/source/TelemetryTextId.h"

#include <cstring>

namespace VelmarTelemetry {

namespace {
constexpr std::uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
constexpr std::uint64_t kPrime = 0x100000001B3ull;
} // namespace

std::uint64_t Fnv64Bytes(const void* data, std::size_t length)
{
    if (!data || length == 0)
        return 0;
    const auto* bytes = static_cast<const signed char*>(data);
    std::uint64_t h = kOffsetBasis;
    for (std::size_t i = 0; i < length; ++i) {
        h ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes[i]));
        h *= kPrime;
    }
    return h;
}

std::uint64_t Fnv64Text(const char* text)
{
    return text ? Fnv64Bytes(text, std::strlen(text)) : 0;
}

} // namespace VelmarTelemetry
