#pragma once
// String primitives for 8-bit (UTF-8), 16-bit (UTF-16, one unit at a time) and 32-bit text.
// Counts and capacities are in units of the text's width. None of them allocates.

#include <cstddef>

namespace Yarro {
namespace StdC {

std::size_t Strlen(const char* text);
std::size_t Strlen(const char16_t* text);
std::size_t Strlen(const char32_t* text);

// Copies `source` with its terminator; returns `dest`.
char* Strcpy(char* dest, const char* source);
char16_t* Strcpy(char16_t* dest, const char16_t* source);

// At most n units, stopping after a copied terminator; never pads, and leaves a source of n or
// more units unterminated. Returns `dest`.
char* Strncpy(char* dest, const char* source, std::size_t n);

// At most n units; once the terminator is copied the rest of the n units are zeroed.
char* StrncpyPadded(char* dest, const char* source, std::size_t n);
char16_t* StrncpyPadded(char16_t* dest, const char16_t* source, std::size_t n);

// With n > 0 copies at most n - 1 units and terminates; with n = 0 writes nothing. Returns the
// length of `source`.
std::size_t Strlcpy(char* dest, const char* source, std::size_t n);
std::size_t Strlcpy(char16_t* dest, const char16_t* source, std::size_t n);

// Appends `source` within n units of `dest` and always leaves `dest` terminated inside them.
// Returns (length of dest, at most n; 0 when n = 0) + length of source, so a result of n or more
// means the text was cut. A destination with no terminator inside its n units is left untouched.
std::size_t Strlcat(char* dest, const char* source, std::size_t n);
std::size_t Strlcat(char16_t* dest, const char16_t* source, std::size_t n);

int Strncmp(const char* a, const char* b, std::size_t n);

// Compare after ASCII case folding: the difference of the first folded units that differ.
int Stricmp(const char16_t* a, const char16_t* b);
int Strnicmp(const char16_t* a, const char16_t* b, std::size_t n);

// Searching for 0 finds the terminator; null when the unit is absent.
const char16_t* Strchr(const char16_t* text, char16_t unit);
const char* Strrchr(const char* text, char unit);

// An empty needle matches at the start; null when there is no match.
const char* Strstr(const char* text, const char* needle);
const char* Stristr(const char* text, const char* needle);

char16_t ToLower(char16_t unit);

// The first carriage return or line feed in [begin, end), or `end`. `nextLine` (optional) gets the
// start of the next line: CR LF and LF CR count as one break; begin >= end gives begin and end.
const char* GetTextLine(const char* begin, const char* end, const char** nextLine);

} // namespace StdC
} // namespace Yarro
