#pragma once
// The IO library keeps its text in UTF-16; these bring 8-bit (UTF-8) and wide (wchar_t, 32-bit
// here) arguments to it and results back. Each returns false for malformed input and leaves
// `out` empty then.

#include "support/allocator/YarroSTL.h"

namespace Yarro {
namespace IO {

using WideString = YarroSTL::basic_string<wchar_t>;

bool Utf8ToUtf16String(const char* text, YarroSTL::string16& out);
bool WideToUtf16String(const wchar_t* text, YarroSTL::string16& out);
bool Utf16ToUtf8String(const char16_t* text, std::size_t length, YarroSTL::string8& out);
bool Utf16ToWideString(const char16_t* text, std::size_t length, WideString& out);

} // namespace IO
} // namespace Yarro
