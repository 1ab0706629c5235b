#pragma once
// Which mount holds a path, from /proc/self/mounts (the last mount over a folder wins, as the
// kernel shows it).

#include <string>

namespace oslayer {

struct MountEntry {
    std::string source;
    std::string mountPoint;
    std::string fileSystem; // the kernel's type name, e.g. "ext4", "tmpfs", "overlay"
    bool readOnly = false;
};

// The mount holding `path` (resolved to an absolute path without links first); false when the
// path does not exist or the table cannot be read.
bool FindMountOf(const std::string& path, MountEntry& entry);

} // namespace oslayer
