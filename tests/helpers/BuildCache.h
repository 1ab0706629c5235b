#pragma once
// Files that are slow to make and follow only from the build's own files, kept between test
// processes and runs in <build>/test-cache.

#include <functional>
#include <string>
#include <vector>

namespace VelmarTest {

// What tells one build of the file at `path` from another: its device, inode, size and modification
// time as text; empty when it cannot be read.
std::string fileIdentity(const std::string& path);

// The entry of `area` for this build of `sources` (paths; a source's device, inode, size and
// modification time tell its builds apart) and `recipe` (any text), made by `make(path)` when
// missing. The entries of `area` for earlier builds of the sources are removed when the first
// entry of a new build is made. Empty when there is no cache (no build folder known, or it cannot
// be written) or `make` failed: the caller then makes its file itself.
std::string cachedBuildFile(const std::string& area, const std::vector<std::string>& sources, const std::string& recipe,
                            const std::function<bool(const std::string& path)>& make);

// Copies `cached` to `to` (mode `mode`) as a new file renamed over any file there, so that a copy
// of a program that is still running stays intact.
bool copyCachedFile(const std::string& cached, const std::string& to, unsigned mode);

} // namespace VelmarTest
