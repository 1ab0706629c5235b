#include "oslayer/FileTime.h"

namespace oslayer {

namespace {
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr FileTime kUnitsPerSecond = 10000000;
} // namespace

FileTime FileTimeToUint64(const FILETIME& time)
{
    return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

long CompareFileTime(const FILETIME& a, const FILETIME& b)
{
    const FileTime x = FileTimeToUint64(a);
    const FileTime y = FileTimeToUint64(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

FileTime UnixToFileTime(std::int64_t seconds, std::int64_t nanoseconds)
{
    const std::int64_t since1601 = seconds + kSecondsFrom1601To1970;
    if (since1601 < 0)
        return 0;
    return static_cast<FileTime>(since1601) * kUnitsPerSecond + static_cast<FileTime>(nanoseconds / 100);
}

FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds)
{
    const FileTime value = UnixToFileTime(seconds, nanoseconds);
    FILETIME out;
    out.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    out.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return out;
}

} // namespace oslayer
