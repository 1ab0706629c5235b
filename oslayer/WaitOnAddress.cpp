#include "oslayer/WaitOnAddress.h"

#include "oslayer/ErrorMapping.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace oslayer {

bool WaitOnAddress(volatile void* address, const void* compareAddress, std::size_t size, DWORD milliseconds)
{
    if (size != 4 || !address || !compareAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::uint32_t expected = 0;
    std::memcpy(&expected, compareAddress, 4);
    timespec timeout {};
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    const long rc = ::syscall(SYS_futex, const_cast<void*>(address), FUTEX_WAIT_PRIVATE, expected,
                              milliseconds == INFINITE_WAIT ? nullptr : &timeout, nullptr, 0);
    if (rc != 0 && errno == ETIMEDOUT) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return true;
}

void WakeByAddressAll(volatile void* address)
{
    ::syscall(SYS_futex, const_cast<void*>(address), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace oslayer
