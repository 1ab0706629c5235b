#pragma once
// The length of a UTF-8 sequence from its lead byte, for the code that meets UTF-8 one unit at a
// time (the bounded print writer and the scanner).

#include <cstdint>

namespace Yarro {
namespace StdC {

// 1 for ASCII, 2 to 4 for a valid lead byte, 0 for a byte that cannot start a sequence
// (a following byte, an over-long lead C0/C1, or F5 and above).
constexpr int Utf8LeadLength(std::uint32_t lead)
{
    return lead < 0x80 ? 1
         : lead < 0xC2 ? 0
         : lead < 0xE0 ? 2
         : lead < 0xF0 ? 3
         : lead < 0xF5 ? 4
                       : 0;
}

} // namespace StdC
} // namespace Yarro
