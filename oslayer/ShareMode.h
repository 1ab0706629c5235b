#pragma once
// Share modes of CreateFileW. A handle opened with share mode 0 ("no sharing") makes every other
// open of the file fail with ERROR_SHARING_VIOLATION while it lives. Linux has no share modes:
// the stand-in is a non-blocking exclusive lock on the open file description, so a second holder
// that also asks for no sharing (another process, or another open in this one) is refused. The
// lock goes with the description: closing the last descriptor of that open releases it.

#include "oslayer/WinError.h"

namespace oslayer {

// Takes the no-sharing hold on the open descriptor `fd` (opened for writing). ERROR_SUCCESS;
// ERROR_SHARING_VIOLATION while another open holds the file; else the mapped errno.
DWORD DenyFileSharing(int fd);

} // namespace oslayer
