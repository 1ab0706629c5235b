#pragma once
// Conversions between UTF-8, UTF-16 and UTF-32 text into bounded buffers.
//
// Shared contract: (destination, source, destination capacity in destination units, source count
// in source units). A source count of kLengthNull converts up to the source terminator. The
// destination may be null to measure. The result is the number of destination units the whole
// conversion needs, without the terminator; -1 for malformed UTF-8. A unit or sequence is stored
// only while it and a terminator fit; once one does not fit nothing after it is stored, but the
// count goes on. With a destination and a capacity above 0 the output is always terminated.
//
// Characters above U+FFFF travel as surrogate pairs in 16-bit text: they are produced from UTF-8 and
// UTF-32 and joined again on the way back, so no character changes on a round trip.

#include <cstddef>

namespace Yarro {
namespace StdC {

constexpr std::size_t kLengthNull = static_cast<std::size_t>(-1);

std::ptrdiff_t Utf16ToUtf8(char* dest, const char16_t* source, std::size_t destCapacity,
                           std::size_t sourceCount = kLengthNull);
std::ptrdiff_t Utf32ToUtf8(char* dest, const char32_t* source, std::size_t destCapacity,
                           std::size_t sourceCount = kLengthNull);
std::ptrdiff_t Utf8ToUtf16(char16_t* dest, const char* source, std::size_t destCapacity,
                           std::size_t sourceCount = kLengthNull);
std::ptrdiff_t Utf8ToUtf32(char32_t* dest, const char* source, std::size_t destCapacity,
                           std::size_t sourceCount = kLengthNull);
std::ptrdiff_t Utf16ToUtf32(char32_t* dest, const char16_t* source, std::size_t destCapacity,
                            std::size_t sourceCount = kLengthNull);
std::ptrdiff_t Utf32ToUtf16(char16_t* dest, const char32_t* source, std::size_t destCapacity,
                            std::size_t sourceCount = kLengthNull);

} // namespace StdC
} // namespace Yarro
