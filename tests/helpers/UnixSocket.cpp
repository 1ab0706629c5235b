#include "helpers/UnixSocket.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace VelmarTest {

int listenUnixSocket(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const int folder = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder,
                  path.substr(slash + 1).c_str());
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    listen(fd, 8) == 0;
    close(folder);
    if (!ok && fd >= 0)
        close(fd);
    return ok ? fd : -1;
}

} // namespace VelmarTest
