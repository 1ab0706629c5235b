#pragma once
// Reading one read-only data section of an ELF file through its section headers, without loading
// or running anything from the file. Every offset and size in the file is checked against the
// file's length, so a damaged or hostile file reads as "no such section".

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

// The bytes of the section `name` that is allocated, neither writable nor executable, and holds
// data in the file (at most 1 MiB). ERROR_SUCCESS; ERROR_RESOURCE_TYPE_NOT_FOUND (1813) when the
// file is no little-endian ELF file or has no such section; else the error of opening or reading.
DWORD ReadElfSection(const std::string& path, const std::string& name, std::string& content);

} // namespace oslayer
