#include "TelemetryAPI/dev/source/TelemetryHex.h"

#include "netlib/CryptMD5.h"

#include <cinttypes>
#include <cstdio>

namespace VelmarTelemetry {

YarroSTL::string8 HexEncodeBytes(const std::uint8_t* bytes, std::size_t count, std::size_t capacity)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    YarroSTL::string8 text;
    if (capacity == 0 || !bytes)
        return text;
    const std::size_t room = capacity - 1;
    text.reserve(room < 2 * count ? room : 2 * count);
    for (std::size_t i = 0; i < count && text.size() < room; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        if (text.size() < room)
            text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

YarroSTL::string8 Md5HexOfText(const char* text)
{
    if (!text || !*text)
        return {};
    CryptMD5State state;
    CryptMD5Init(&state);
    CryptMD5Update(&state, text, -1);
    char digest[33];
    CryptMD5Final(&state, digest, sizeof digest);
    return digest;
}

YarroSTL::string8 FormatUInt64Decimal(std::uint64_t value)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%" PRIu64, value);
    return buffer;
}

YarroSTL::string8 FormatUInt64Hex(std::uint64_t value)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%08" PRIX32 "%08" PRIX32, static_cast<std::uint32_t>(value >> 32),
                  static_cast<std::uint32_t>(value));
    return buffer;
}

} // namespace VelmarTelemetry
