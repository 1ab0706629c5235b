#pragma once
// Formatted scanning for 8-bit (UTF-8) and 16-bit text, independent of the C library's locale.
//
// The conversions follow C99 fscanf with these differences:
// - integers are accumulated in 64 bits without overflow detection and stored truncated to the
//   destination: "hh"/"I8" char, "h"/"I16" short, none/"L"/"I32" int, "l"/"z"/"t"/"ll"/"j"/"I64"
//   64-bit; %b is binary, %p is %x of a pointer; "q", "I128" and a malformed "I" prefix end the scan;
// - floating numbers are decimal only ("inf", "infinity", "nan" and "nan(...)" included), stored
//   as float without a prefix and as double with "l" or "L";
// - %s, %[ and %c store 8-bit, 16-bit (char16_t) or 32-bit (char32_t, wchar_t) units by prefix:
//     8-bit engine:  narrow %c %s %[ (none, "h", "I8"); 16-bit %C %S or "l", "I16"; 32-bit "I32"
//     16-bit engine: narrow %C %S or "h", "I8"; 16-bit %c %s %[ (none, "l", "I16"); 32-bit "I32"
//   %s and %[ convert between UTF-8 and the wider units; invalid UTF-8 makes the scan return -1;
// - the result is -1 only when nothing was assigned and the reader reports an error, so scanning
//   an empty string gives 0.

#include <cstdarg>

namespace Yarro {
namespace StdC {

enum ReadAction {
    kReadActionBegin = 0,
    kReadActionEnd = 1,
    kReadActionRead = 2,     // the next unit, or -1 at the end of input
    kReadActionUnread = 3,   // push back `value`; -1 after the end was met resets the end state
    kReadActionGetAtEnd = 4, // non-zero once the end was reached
    kReadActionGetError = 5, // non-zero when the input failed
};

// The input of a scan; one per width (the unit width follows the format's).
template <typename Char>
using ReadFunction = int (*)(ReadAction action, int value, void* context);

// Returns the number of fields assigned, or -1 (see above).
int ScanWithReader(ReadFunction<char> reader, void* context, const char* format, va_list args);
int ScanWithReader(ReadFunction<char16_t> reader, void* context, const char16_t* format,
                   va_list args);

// Scans a terminated string.
int Sscanf(const char* text, const char* format, ...);
int Vsscanf(const char* text, const char* format, va_list args);
int Vsscanf(const char16_t* text, const char16_t* format, va_list args);

} // namespace StdC
} // namespace Yarro
