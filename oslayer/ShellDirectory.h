#pragma once
// SHCreateDirectoryExW: a folder with all its missing parents, as the shell creates it.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

// `path` must be absolute ("\" or "/", or with a drive letter). ERROR_SUCCESS when the folder was
// created; ERROR_ALREADY_EXISTS when it was there already; ERROR_FILE_EXISTS when a file holds the
// name; ERROR_BAD_PATHNAME for a relative path; otherwise the error of the failed creation. The
// window and security arguments of the shell call are not used and are left out.
int SHCreateDirectoryExW(const std::u16string& path);

} // namespace oslayer
