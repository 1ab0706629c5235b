#pragma once
// Formatted printing for 8-bit (UTF-8) and 16-bit text, independent of the C library's locale.
//
// The conversions follow C99 fprintf with these additions and differences:
// - size prefixes: "hh", "h", "l", "ll", "q", "j", "z", "t", "L", "I8", "I16", "I32", "I64",
//   "I128"; "l", "z" and "t" name 64-bit integers, "L" a 32-bit integer or a double; an "I" with any
//   other number makes the directive invalid; "I128" takes a 16-byte argument that is not printed
//   (the directive comes out as written);
// - %b is binary; "#" writes "0x", "0X" or "0b" for a zero value too; "'" groups decimal digits
//   by three with ",";
// - %p is %x of the pointer (a "0x" prefix only with "#");
// - %c and %s take 8-bit, 16-bit (char16_t) or 32-bit (char32_t, wchar_t) arguments by prefix:
//     8-bit engine:  narrow %c %s %hc %hs %I8c %I8s; 16-bit %C %S %lc %ls %I16c %I16s; 32-bit %I32c %I32s
//     16-bit engine: narrow %c %C %S %hc %hs %I8c %I8s; 16-bit %s %lc %ls %I16c %I16s; 32-bit %I32c %I32s
//   text of another width is converted (invalid UTF-8 into 16-bit text prints the directive as
//   written); a null string prints "(null)";
// - %g keeps up to precision digits after the point in its fixed form, %a is %G with "E";
// - infinity and NaN print "inf"/"nan" ("INF"/"NAN" for upper-case letters), "-" only for a set
//   sign bit;
// - a width or precision above 3600 (precision of %s and %S excepted), or an unknown conversion,
//   makes the directive invalid: it is printed as written.
//
// Nothing here allocates; each call keeps its work buffer on the stack.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Yarro {
namespace StdC {

enum WritePhase {
    kWritePhaseBegin = 0, // null data, count 0
    kWritePhaseData = 1,
    kWritePhaseEnd = 2,   // null data, count 0
};

// Receives the output: returns the number of units taken, or -1 to abort the whole call.
template <typename Char>
using WriteFunction = std::intptr_t (*)(const Char* data, std::size_t count, void* context,
                                        WritePhase phase);

// Returns the number of units produced, or -1 when the writer aborted (its end phase still runs).
int FormatWithWriter(WriteFunction<char> writer, void* context, const char* format, va_list args);
int FormatWithWriter(WriteFunction<char16_t> writer, void* context, const char16_t* format,
                     va_list args);

// Bounded print: returns the length the whole output needs, whatever `n`. A non-empty buffer is
// always terminated; 8-bit output is never cut inside a UTF-8 sequence. A null buffer only measures.
int Snprintf(char* buffer, std::size_t n, const char* format, ...);
int Snprintf(char16_t* buffer, std::size_t n, const char16_t* format, ...);
int Vsnprintf(char* buffer, std::size_t n, const char* format, va_list args);
int Vsnprintf(char16_t* buffer, std::size_t n, const char16_t* format, va_list args);

// Unbounded print: the caller guarantees the room.
int Sprintf(char* buffer, const char* format, ...);
int Sprintf(char16_t* buffer, const char16_t* format, ...);

} // namespace StdC
} // namespace Yarro
