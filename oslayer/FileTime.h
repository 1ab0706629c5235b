#pragma once
// File times: 100-nanosecond intervals since 1601-01-01 UTC, as one 64-bit count (FileTime) or
// split in two 32-bit halves (FILETIME). Every conversion from the Unix clock goes through here.

#include "oslayer/WinError.h"

#include <cstdint>

namespace oslayer {

using FileTime = std::uint64_t;

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

// -1, 0 or 1 as `a` is earlier than, equal to or later than `b`.
long CompareFileTime(const FILETIME& a, const FILETIME& b);

// The file time of a Unix time (seconds and nanoseconds since 1970); 0 for a time before 1601.
FileTime UnixToFileTime(std::int64_t seconds, std::int64_t nanoseconds);

// The same, split in halves.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

FileTime FileTimeToUint64(const FILETIME& time);

// SetFileTime on an open descriptor: the access and write times (either may be null to keep it).
// A creation time cannot be set here and is ignored. False with the last error set on failure.
bool SetFileTime(int fd, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);

} // namespace oslayer
