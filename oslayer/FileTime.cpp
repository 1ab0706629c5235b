#include "oslayer/FileTime.h"

namespace oslayer {

namespace {
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
}

std::uint64_t FileTimeToUint64(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

long CompareFileTime(const FILETIME& a, const FILETIME& b)
{
    const std::uint64_t x = FileTimeToUint64(a);
    const std::uint64_t y = FileTimeToUint64(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}


FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds)
{
    const std::uint64_t value =
        kUnixEpochAsFileTime + static_cast<std::uint64_t>(seconds) * 10000000ull + static_cast<std::uint64_t>(nanoseconds / 100);
    FILETIME out;
    out.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    out.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return out;
}

} // namespace oslayer
