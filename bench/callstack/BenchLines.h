#pragma once
// The output lines of a shell command, for the benchmarks' inputs.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace VelmarBench {

inline std::vector<std::string> commandLines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += char(c);
        }
    }
    pclose(pipe);
    return lines;
}

// One run of `tool` with every address appended as a "0x" number, its whole output read: the
// symbol tool a user would run instead, asked about the same addresses. False when it did not start.
inline bool runWithAddresses(const std::string& tool, const std::vector<std::uint64_t>& addresses)
{
    std::string command = tool;
    char number[24];
    for (std::uint64_t a : addresses) {
        std::snprintf(number, sizeof number, " 0x%llx", static_cast<unsigned long long>(a));
        command += number;
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    while (std::fread(buffer, 1, sizeof buffer, pipe) > 0) {
    }
    pclose(pipe);
    return true;
}

} // namespace VelmarBench
