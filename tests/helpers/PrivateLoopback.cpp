#include "helpers/PrivateLoopback.h"

#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VelmarTest {

bool enterPrivateLoopback()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo {};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &lo) == 0;
    if (up) {
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
        up = ::ioctl(control, SIOCSIFFLAGS, &lo) == 0;
    }
    if (control >= 0)
        ::close(control);
    return up;
}

} // namespace VelmarTest
