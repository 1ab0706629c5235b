#pragma once
// Reads a scrambled telemetry error log back into its lines, one list per run.

#include <string>
#include <vector>

namespace TelemetryTest {

struct ScrambledLog {
    std::vector<std::vector<std::string>> runs; // the plain lines of each run, in order
    bool intact = true;                          // false when bytes before the first run marker or
                                                 // a broken escape were found
};

ScrambledLog readScrambledLog(const std::string& bytes);
ScrambledLog readScrambledLogFile(const std::string& path);

} // namespace TelemetryTest
