#pragma once
// Programs with a version section of the test's choosing, made from a built program by objcopy.

#include <string>
#include <vector>

namespace VelmarTest {

// Copies `program` to `out` with its version section replaced by one holding "VelmarVersionInfo/1"
// and `entries` ("Key=value"); with no entries at all (`withSection` false) the copy has none.
// False when objcopy failed.
bool copyWithVersionSection(const std::string& program, const std::string& out,
                            const std::vector<std::string>& entries, bool withSection = true);

} // namespace VelmarTest
