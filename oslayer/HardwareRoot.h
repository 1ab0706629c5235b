#pragma once
// The one root below which the layer reads the machine's hardware facts (/proc and /sys), so that
// a test can lay a small tree of its own in their place.

#include <string>

namespace oslayer {

// VELMAR_HARDWARE_ROOT when set and not empty, else "" (the real /proc and /sys). Read at each
// call, as the machine root is.
std::string HardwareRoot();

// The hardware root followed by `absolute` ("/proc/cpuinfo").
std::string HardwarePath(const std::string& absolute);

// How a read of a hardware fact ended.
enum class HardwareRead {
    Ok,
    Missing, // the fact does not exist on this machine
    Refused, // it exists, but only a more privileged user may read it
};

// Reads a whole file below the hardware root into `content`.
HardwareRead ReadHardwareFile(const std::string& absolute, std::string& content);

// The first line of the file, with its line end and trailing spaces removed.
HardwareRead ReadHardwareLine(const std::string& absolute, std::string& line);

} // namespace oslayer
