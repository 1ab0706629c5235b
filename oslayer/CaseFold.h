#pragma once
// Comparing names without case while keeping the case they were given, as Windows does for
// registry keys, value names and file names. Letters of the Latin, Greek and Cyrillic blocks fold;
// other characters compare as they are.

#include <string>

namespace oslayer {

// The upper-case form of one UTF-16 unit.
char16_t FoldCaseChar(char16_t c);

// Every unit of `text` upper-cased; the key under which a name is looked up.
std::u16string FoldCase(const std::u16string& text);

bool EqualsIgnoreCase(const std::u16string& a, const std::u16string& b);

} // namespace oslayer
