#pragma once
// The size prefixes of print and scan directives, shared by both engines.

#include <cstddef>

namespace Yarro {
namespace StdC {

enum class FormatPrefix { kNone, kHH, kH, kL, kLL, kQ, kJ, kZ, kT, kBigL, kI8, kI16, kI32, kI64, kI128 };

enum class TextWidth { kNarrow, kWide, kUtf32 };

// The integer width a prefix names; "l", "z" and "t" follow the 64-bit pointer.
constexpr int IntegerBits(FormatPrefix prefix)
{
    switch (prefix) {
    case FormatPrefix::kHH:
    case FormatPrefix::kI8: return 8;
    case FormatPrefix::kH:
    case FormatPrefix::kI16: return 16;
    case FormatPrefix::kL:
    case FormatPrefix::kLL:
    case FormatPrefix::kQ:
    case FormatPrefix::kJ:
    case FormatPrefix::kZ:
    case FormatPrefix::kT:
    case FormatPrefix::kI64: return 64;
    case FormatPrefix::kI128: return 128;
    default: return 32;
    }
}

// The text width a prefix fixes; kNone lets the conversion letter decide.
constexpr TextWidth PrefixTextWidth(FormatPrefix prefix, TextWidth byLetter)
{
    switch (prefix) {
    case FormatPrefix::kHH:
    case FormatPrefix::kH:
    case FormatPrefix::kI8: return TextWidth::kNarrow;
    case FormatPrefix::kL:
    case FormatPrefix::kI16: return TextWidth::kWide;
    case FormatPrefix::kI32: return TextWidth::kUtf32;
    default: return byLetter;
    }
}

// Parses the prefix at `p` and returns the position after it. An "I" not followed by 8, 16, 32, 64
// or 128 clears `valid` and returns the position where the digits stopped matching.
template <typename Char>
const Char* ParseFormatPrefix(const Char* p, FormatPrefix& prefix, bool& valid)
{
    switch (*p) {
    case 'h':
        prefix = p[1] == 'h' ? FormatPrefix::kHH : FormatPrefix::kH;
        return p + (p[1] == 'h' ? 2 : 1);
    case 'l':
        prefix = p[1] == 'l' ? FormatPrefix::kLL : FormatPrefix::kL;
        return p + (p[1] == 'l' ? 2 : 1);
    case 'q': prefix = FormatPrefix::kQ; return p + 1;
    case 'j': prefix = FormatPrefix::kJ; return p + 1;
    case 'z': prefix = FormatPrefix::kZ; return p + 1;
    case 't': prefix = FormatPrefix::kT; return p + 1;
    case 'L': prefix = FormatPrefix::kBigL; return p + 1;
    case 'I': break;
    default: return p;
    }
    struct Form {
        const char* digits;
        FormatPrefix prefix;
    };
    static const Form kForms[] = {{"8", FormatPrefix::kI8},   {"16", FormatPrefix::kI16},
                                  {"32", FormatPrefix::kI32}, {"64", FormatPrefix::kI64},
                                  {"128", FormatPrefix::kI128}};
    ++p;
    std::size_t matched = 0;
    for (const Form& form : kForms) {
        std::size_t n = 0;
        while (form.digits[n] &&
               static_cast<unsigned>(p[n]) == static_cast<unsigned char>(form.digits[n]))
            ++n;
        if (form.digits[n] == 0) {
            prefix = form.prefix;
            return p + n;
        }
        matched = n > matched ? n : matched;
    }
    valid = false;
    return p + matched;
}

} // namespace StdC
} // namespace Yarro
