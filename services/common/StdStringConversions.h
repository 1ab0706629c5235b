#pragma once
// Conversions of 8-bit strings for the registry code, whose texts (protocol names, keys) are ASCII.

#include <string>

// Every byte through the runtime's tolower() in the default "C" locale: only A-Z change.
std::string stdStringToLower(std::string text);

// One wide character per byte, without decoding any code page; bytes above 0x7F come out as
// U+0080..U+00FF.
std::wstring stdStringToWide(std::string text);
