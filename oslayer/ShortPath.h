#pragma once
// GetShortPathNameW. The file systems here keep no 8.3 alias names, so the short form of an
// existing path is the path as given, as Windows answers on a volume with short names turned off.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

// Copies the short form of `longPath` into `buffer` (room for `bufferLength` characters) and
// returns its length without the NUL. When it does not fit, returns the room needed (with the
// NUL) and leaves the buffer alone. 0 with the last error when the path does not exist.
DWORD GetShortPathNameW(const std::u16string& longPath, char16_t* buffer, DWORD bufferLength);

} // namespace oslayer
