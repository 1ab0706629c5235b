#pragma once
// The output lines of a shell command, for the benchmarks' inputs.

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

} // namespace VelmarBench
