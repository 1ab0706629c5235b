#pragma once
// _fsopen: the run-time library's open with a sharing mode, for files a crashed process writes
// (report, minidump, record). Writing creates the file anew for the owner alone (0600), never
// through a symbolic link; the sharing mode is accepted (writers are kept out by the mode bits).

#include <cstdio>

namespace oslayer {

constexpr int _SH_DENYWR = 0x20;
constexpr int _SH_DENYNO = 0x40;

// `mode` "wb" or "rb" (with or without "b"); null on failure, with errno set.
std::FILE* _fsopen(const char* path, const char* mode, int shareFlag);

} // namespace oslayer
