#pragma once
// The library's resumable calls return 1 while there is more to do: drive one to its end.

#include <cstdint>
#include <functional>

namespace NetlibTest {

// Calls `call` until it returns something other than 1 (at most 100,000 times); `calls`, when
// given, receives how many calls it took.
inline std::int32_t runToEnd(const std::function<std::int32_t()>& call, int* calls = nullptr)
{
    std::int32_t result = 1;
    int n = 0;
    while (result == 1 && n < 100000) {
        result = call();
        ++n;
    }
    if (calls)
        *calls = n;
    return result;
}

} // namespace NetlibTest
