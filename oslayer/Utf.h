#pragma once
// UTF-8 <-> UTF-16 for the layer's own use (Windows "W" functions take UTF-16 text).
// Invalid input becomes U+FFFD; nothing is lost silently in the valid range.

#include <string>

namespace oslayer {

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

} // namespace oslayer
