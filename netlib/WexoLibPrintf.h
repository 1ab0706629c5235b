#pragma once
// The networking library's bounded formatted printing, with its own conversions for
// four-character codes ("%C") and network addresses ("%a", "%A"). Floating values print in
// fixed-point only; "l" alone keeps 32 bits (pass 32-bit values), "ll", "q" and "I64" take 64;
// "%ls" and "%S" read 16-bit units; "%p" prints "$" and 16 hexadecimal digits.

#include <cstdarg>
#include <cstdint>

// The length of the complete output whatever `size`; bytes are stored only below `size`, and a
// terminator at min(length, size - 1) when size is above 0.
std::int32_t WexoLibPrintf(char* buffer, std::int32_t size, const char* format, ...);
std::int32_t WexoLibPrintfV(char* buffer, std::int32_t size, const char* format, va_list arguments);
