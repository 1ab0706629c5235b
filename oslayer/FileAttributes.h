#pragma once
// SetFileAttributesW. Of the attributes only FILE_ATTRIBUTE_READONLY has a meaning here: set, it
// takes the write permissions away; cleared, it gives the owner write permission back. A symbolic
// link has no permissions of its own; setting its attributes changes nothing and never reaches
// the entry it points to.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a missing entry, else the error of the change.
bool SetFileAttributesW(const std::u16string& path, DWORD attributes);

} // namespace oslayer
