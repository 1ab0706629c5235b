#pragma once
// The io tests name paths and texts in UTF-8 and hand the library UTF-16.

#include "oslayer/Utf.h"

#include <string>

namespace IoTest {

inline std::u16string u16(const std::string& text) { return oslayer::Utf8ToUtf16(text); }

} // namespace IoTest
