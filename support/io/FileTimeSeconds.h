#pragma once
// System file times (100 ns since 1601) as the library's seconds since 1970.

#include "oslayer/FileSystem.h"

#include <cstdint>

namespace Yarro {
namespace IO {

inline std::int64_t FileTimeToSeconds(oslayer::FileTime time)
{
    return static_cast<std::int64_t>(time / 10000000ull) - 11644473600ll;
}

} // namespace IO
} // namespace Yarro
