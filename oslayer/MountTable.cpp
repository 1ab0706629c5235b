#include "oslayer/MountTable.h"

#include "oslayer/AtomicFile.h"

#include <climits>
#include <cstdlib>
#include <sstream>

namespace oslayer {

namespace {

// The table escapes blanks, tabs, line ends and backslashes as three octal digits.
std::string unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field.find_first_not_of("01234567", i + 1) >= i + 4) {
            out.push_back(static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool contains(const std::string& mountPoint, const std::string& path)
{
    if (mountPoint == "/")
        return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

} // namespace

bool FindMountOf(const std::string& path, MountEntry& entry)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return false;
    const std::string target = resolved;
    std::string table;
    if (ReadWholeFile("/proc/self/mounts", table) != 0)
        return false;
    bool found = false;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string source, mountPoint, type, options;
        if (!(fields >> source >> mountPoint >> type >> options))
            continue;
        mountPoint = unescape(mountPoint);
        // Later lines are mounted over earlier ones: a mount point at least as deep wins.
        if (contains(mountPoint, target) && (!found || mountPoint.size() >= entry.mountPoint.size())) {
            entry.source = unescape(source);
            entry.mountPoint = mountPoint;
            entry.fileSystem = type;
            entry.readOnly = ("," + options + ",").find(",ro,") != std::string::npos;
            found = true;
        }
    }
    return found;
}

} // namespace oslayer
