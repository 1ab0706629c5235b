#pragma once
// QueryDosDeviceW for drive names: the device behind "X:" is the machine root's drive folder,
// named as /proc names open files (absolute, without links), so that a drive path turned into
// its device form compares with the names of open handles.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

// Writes the device of `deviceName` ("X:") into `targetPath` as a list of NUL-terminated names
// ended by a further NUL, and returns the characters stored. 0 with the last error:
// ERROR_FILE_NOT_FOUND for a drive that does not exist or another name,
// ERROR_INSUFFICIENT_BUFFER when `bufferLength` characters do not hold the list.
DWORD QueryDosDeviceW(const std::u16string& deviceName, char16_t* targetPath, DWORD bufferLength);

} // namespace oslayer
