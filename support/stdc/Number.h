#pragma once
// Text to number and number to text, independent of the C library's locale.
//
// Parsing skips whitespace (CharClass.h), takes a sign and an optional "0x" prefix (base 16 or 0),
// and reads digits below the base. Without digits the result is 0 and the end pointer is the start
// of the text. Out-of-range values clamp and set errno to ERANGE; errno is left alone otherwise.
// A base below 0, equal to 1 or above 36 gives 0 with the end pointer at the start.

#include <cstddef>
#include <cstdint>

namespace Yarro {
namespace StdC {

// The one parsing routine. Unsigned mode: overflow gives all ones; a "-" negates in two's
// complement. Signed mode: clamps to the signed 64-bit range.
std::uint64_t StrtoInteger64(const char* text, const char** end, int base, bool isUnsigned);
std::uint64_t StrtoInteger64(const char16_t* text, const char16_t** end, int base, bool isUnsigned);

std::int32_t StrtoI32(const char* text, const char** end, int base);
std::int32_t StrtoI32(const char16_t* text, const char16_t** end, int base);
std::uint32_t StrtoU32(const char* text, const char** end, int base);
std::int64_t StrtoI64(const char16_t* text, const char16_t** end, int base);
std::uint64_t StrtoU64(const char* text, const char** end, int base);

// 1 to 20.
int CountDecimalDigits(std::uint64_t value);

// Writes `value` in decimal followed by a terminator; `buffer` holds at least 21 bytes.
// Returns `buffer`.
char* UInt64ToDecimal(std::uint64_t value, char* buffer);

// The C run-time digit strings: Ecvt gives `digits` significant digits, Fcvt `digits` digits after
// the decimal point. `decimalPoint` gets the position of the point relative to the first digit and
// `sign` non-zero for a negative value. The digits (widened for 16-bit) and a terminator go into
// `buffer`; returns it, or null (with an empty buffer when capacity > 0) when they do not fit.
char* Ecvt(double value, int digits, int* decimalPoint, int* sign, char* buffer, std::size_t capacity);
char16_t* Ecvt(double value, int digits, int* decimalPoint, int* sign, char16_t* buffer,
               std::size_t capacity);
char* Fcvt(double value, int digits, int* decimalPoint, int* sign, char* buffer, std::size_t capacity);
char16_t* Fcvt(double value, int digits, int* decimalPoint, int* sign, char16_t* buffer,
               std::size_t capacity);

} // namespace StdC
} // namespace Yarro
