#include "support/stdc/CharClass.h"

#include <array>

namespace Yarro {
namespace StdC {

namespace {

constexpr std::array<std::uint8_t, 256> buildTable()
{
    std::array<std::uint8_t, 256> table {};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        if ((c >= 9 && c <= 13) || c == 32 || c == 160)
            bits |= kCharClassSpace;
        if (c >= '0' && c <= '9')
            bits |= kCharClassDigit | kCharClassHexDigit;
        if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            bits |= kCharClassHexDigit;
        if ((c >= 'A' && c <= 'Z') || (c >= 192 && c <= 223))
            bits |= kCharClassUpper;
        if ((c >= 'a' && c <= 'z') || (c >= 224 && c <= 246) || c >= 248)
            bits |= kCharClassLower;
        table[c] = bits;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = buildTable();

} // namespace

std::uint8_t CharClass(std::uint32_t unit)
{
    return unit < 256 ? kTable[unit] : 0;
}

} // namespace StdC
} // namespace Yarro
