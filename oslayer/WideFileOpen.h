#pragma once
// _wfopen: the run-time library's file open with a wide (UTF-16) name and mode.

#include <cstdio>

namespace oslayer {

// Opens the file the Windows-style `name` maps to. The mode keeps its meaning ("r", "w", "a",
// "+", "b"); "t" (text mode) is accepted and has no effect, so callers that rely on the CR LF of
// text mode write it themselves. Null on failure, with errno set.
std::FILE* _wfopen(const char16_t* name, const char16_t* mode);

} // namespace oslayer
