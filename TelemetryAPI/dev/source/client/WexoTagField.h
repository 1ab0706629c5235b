#pragma once
// Tag-field text: a flat, NUL-terminated text of "key=value" fields, each followed by the divider
// (a line feed unless changed). The telemetry client writes event attributes, its upload body and
// its signed authentication text this way. Every operation works in the caller's fixed buffer and
// never allocates; a write that does not fit returns -1 and leaves the text as it was.
//
// Keys are runs of characters above the blank, compared without regard to ASCII letter case, and
// found only at the start of the text or after a blank or control character.

#include <cstdint>

// The process-wide divider and whether every written field is followed by it.
void WexoTagFieldSetDivider(char divider, std::int32_t trailing);
char WexoTagFieldGetDivider();

// The value of `key` (the character after its "="), or null.
const char* WexoTagFieldFind(const char* text, const char* key);
// Removes the key's field and the separators behind it; blanks and control characters left at
// the end of the text go too. Returns the new length of the text.
std::int32_t WexoTagFieldDelete(char* text, const char* key);

// Writers: with a key they replace the key's field or add one; without a key the buffer is
// cleared and holds the value alone. Each returns the new length of the text, or -1.
// Raw text: as it stands up to the first blank or control character (blanks kept inside quotes).
std::int32_t WexoTagFieldSetRaw(char* text, std::int32_t size, const char* key, const char* value);
// String: escapes 0-31, the double quote, "%", "=" and 127 as "%xx", and quotes a value that holds
// a blank or a comma. A null value removes the key.
std::int32_t WexoTagFieldSetString(char* text, std::int32_t size, const char* key, const char* value);
std::int32_t WexoTagFieldSetNumber(char* text, std::int32_t size, const char* key, std::int32_t value);
// Decimal between -9999 and 9999, else "$" and the hexadecimal digits of the magnitude ("-$2710").
std::int32_t WexoTagFieldSetNumber64(char* text, std::int32_t size, const char* key, std::int64_t value);
// The integer part and the first four decimals, both truncated, trailing zeros dropped ("3.0").
std::int32_t WexoTagFieldSetFraction(char* text, std::int32_t size, const char* key, float value);
// Four decimal bytes, most significant first.
std::int32_t WexoTagFieldSetAddress(char* text, std::int32_t size, const char* key, std::uint32_t address);
// "Y.M.D-h:mm:ss" in UTC; 0 means now.
std::int32_t WexoTagFieldSetDate(char* text, std::int32_t size, const char* key, std::uint32_t seconds);
// A four-character code, blanks, control characters, "\"", "%", "=" and bytes above 126 escaped.
std::int32_t WexoTagFieldSetToken(char* text, std::int32_t size, const char* key, std::int32_t code);
// One character of a fixed 32-character alphabet per set bit, from bit 0 upwards.
std::int32_t WexoTagFieldSetFlags(char* text, std::int32_t size, const char* key, std::uint32_t flags);
// "^" and the bytes packed seven bits to a character.
std::int32_t WexoTagFieldSetBinary7(char* text, std::int32_t size, const char* key, const void* bytes,
                                    std::int32_t count);

// Writes fields from a pattern: a leading "~" appends, a leading "," continues the last field,
// otherwise the text starts empty. "%a" address, "%d" integer, "%e" date, "%f" flags, "%s" string,
// "%t" four-character code, "%r" raw text, "%i" a source text and "%x" the value of the next
// argument's key in it; "#" a decimal integer; a blank or control character one divider; any
// other character itself. Returns the characters written, or -1 (text unchanged) when they do
// not fit.
std::int32_t WexoTagFieldFormat(char* text, std::int32_t size, const char* pattern, ...);

// Copies the key's value with the string form undone into `output` (at most size - 1 characters,
// terminated) and returns the value's length; without an output only the length. An absent text
// or key gives `fallback` (or an empty text) and -1.
std::int32_t WexoTagFieldGetString(const char* text, const char* key, char* output, std::int32_t size,
                                   const char* fallback);
// The same for a value already found (WexoTagFieldFind).
std::int32_t WexoTagFieldGetValue(const char* value, char* output, std::int32_t size, const char* fallback);

// Turns each run of control characters into `divider`, up to a run followed by "=" and a control
// character; a divider left at the end of that part becomes a line feed when `divider` is one or
// text follows, else it goes. Further runs become one line feed each. Returns the new length.
std::int32_t WexoTagFieldDivider(char* text, char divider);
