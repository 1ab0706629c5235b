#include "helpers/VersionSection.h"

#include "helpers/TestEnvironment.h"

#include <cstdio>
#include <fstream>

namespace VelmarTest {

bool copyWithVersionSection(const std::string& program, const std::string& out,
                            const std::vector<std::string>& entries, bool withSection)
{
    std::string command = "objcopy --remove-section .velmar_version";
    if (withSection) {
        const std::string section = out + ".section";
        std::ofstream file(section, std::ios::binary | std::ios::trunc);
        file << "VelmarVersionInfo/1" << '\0';
        for (const std::string& entry : entries)
            file << entry << '\0';
        file.close();
        // Allocated and read-only, as the build's own sections are; objcopy warns that it lies in
        // no segment, which readers of the section headers do not mind.
        command += " --add-section .velmar_version='" + section +
                   "' --set-section-flags .velmar_version=alloc,readonly,data";
    }
    int rc = -1;
    runShell(command + " '" + program + "' '" + out + "' 2>/dev/null", &rc);
    // The section's file is only objcopy's input: nothing is left beside the copy.
    std::remove((out + ".section").c_str());
    return rc == 0;
}

} // namespace VelmarTest
