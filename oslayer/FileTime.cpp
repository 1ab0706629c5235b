#include "oslayer/FileTime.h"

#include "oslayer/ErrorMapping.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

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

namespace {
timespec toTimespec(const FILETIME* time)
{
    timespec out {};
    if (!time) {
        out.tv_nsec = UTIME_OMIT;
        return out;
    }
    const std::int64_t units = static_cast<std::int64_t>(FileTimeToUint64(*time));
    const std::int64_t seconds = units / static_cast<std::int64_t>(kUnitsPerSecond);
    out.tv_sec = static_cast<time_t>(seconds - kSecondsFrom1601To1970);
    out.tv_nsec = static_cast<long>((units % static_cast<std::int64_t>(kUnitsPerSecond)) * 100);
    return out;
}
} // namespace

bool SetFileTime(int fd, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    const timespec times[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
    if (::futimens(fd, times) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

} // namespace oslayer
