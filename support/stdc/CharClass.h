#pragma once
// The character classes shared by number parsing and the scanner. One 256-entry table serves 8-bit
// units and the wider units below 256; units of 256 and above belong to no class. Case folding
// touches the ASCII letters only, so that results never depend on a locale.

#include <cstdint>

namespace Yarro {
namespace StdC {

enum CharClassBits : std::uint8_t {
    kCharClassSpace = 0x01,    // 9 to 13, space, no-break space (160)
    kCharClassDigit = 0x02,    // "0" to "9"
    kCharClassHexDigit = 0x04, // "0" to "9", "a" to "f", "A" to "F"
    kCharClassUpper = 0x08,    // "A" to "Z", 192 to 223
    kCharClassLower = 0x10,    // "a" to "z", 224 to 246, 248 to 255
};

// The class bits of `unit`; 0 for units of 256 and above.
std::uint8_t CharClass(std::uint32_t unit);

inline bool IsSpace(std::uint32_t unit) { return (CharClass(unit) & kCharClassSpace) != 0; }
inline bool IsDigit(std::uint32_t unit) { return (CharClass(unit) & kCharClassDigit) != 0; }
inline bool IsHexDigit(std::uint32_t unit) { return (CharClass(unit) & kCharClassHexDigit) != 0; }
inline bool IsUpper(std::uint32_t unit) { return (CharClass(unit) & kCharClassUpper) != 0; }
inline bool IsLower(std::uint32_t unit) { return (CharClass(unit) & kCharClassLower) != 0; }

// "A" to "Z" become "a" to "z"; every other unit keeps its value.
constexpr std::uint32_t FoldAscii(std::uint32_t unit)
{
    return (unit >= 'A' && unit <= 'Z') ? unit + ('a' - 'A') : unit;
}

} // namespace StdC
} // namespace Yarro
