#pragma once
// Hexadecimal and decimal forms of identifiers and digests.

#include "support/allocator/YarroSTL.h"

#include <cstddef>
#include <cstdint>

namespace VelmarTelemetry {

// Two lower-case hex digits per byte, high nibble first, in a text of at most capacity - 1
// characters (callers pass 2 * count + 1; a smaller capacity cuts the text, it never overruns).
YarroSTL::string8 HexEncodeBytes(const std::uint8_t* bytes, std::size_t count, std::size_t capacity);

// The MD5 digest of the text as 32 lower-case hex digits; the empty text stays empty. The
// digest is not available in this build: the result is empty and the telemetry log gets an
// error entry, so no caller ever records a made-up digest.
YarroSTL::string8 Md5HexOfText(const char* text);

// "%I64u": decimal, no sign, no leading zeros.
YarroSTL::string8 FormatUInt64Decimal(std::uint64_t value);
// "%08X%08X": high then low 32 bits, 16 upper-case digits.
YarroSTL::string8 FormatUInt64Hex(std::uint64_t value);

} // namespace VelmarTelemetry
