#pragma once
// FILETIME: 100-nanosecond intervals since 1601-01-01 UTC, split in two 32-bit halves.

#include "oslayer/WinError.h"

#include <cstdint>

namespace oslayer {

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

// -1, 0 or 1 as `a` is earlier than, equal to or later than `b`.
long CompareFileTime(const FILETIME& a, const FILETIME& b);

// The FILETIME of a Unix time (seconds and nanoseconds since 1970).
FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

std::uint64_t FileTimeToUint64(const FILETIME& time);

} // namespace oslayer
