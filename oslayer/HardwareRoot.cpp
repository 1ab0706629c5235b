#include "oslayer/HardwareRoot.h"

#include "oslayer/RootVariable.h"
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace oslayer {

std::string HardwareRoot()
{
    // Root reads the hardware facts of a tree that root chose, never of one another account names.
    const char* root = RootChosenVariable("VELMAR_HARDWARE_ROOT");
    return root && *root ? std::string(root) : std::string();
}

std::string HardwarePath(const std::string& absolute)
{
    return HardwareRoot() + absolute;
}

HardwareRead ReadHardwareFile(const std::string& absolute, std::string& content)
{
    content.clear();
    const int fd = ::open(HardwarePath(absolute).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? HardwareRead::Refused : HardwareRead::Missing;
    char buffer[4096];
    HardwareRead result = HardwareRead::Ok;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Some sysfs attributes open for everyone but refuse the read itself.
        if (got < 0)
            result = errno == EACCES || errno == EPERM ? HardwareRead::Refused : HardwareRead::Missing;
        break;
    }
    ::close(fd);
    return result;
}

HardwareRead ReadHardwareLine(const std::string& absolute, std::string& line)
{
    const HardwareRead result = ReadHardwareFile(absolute, line);
    const std::size_t end = line.find('\n');
    if (end != std::string::npos)
        line.resize(end);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
    return result;
}

} // namespace oslayer
