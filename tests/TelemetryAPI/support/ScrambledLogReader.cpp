#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "TelemetryAPI/dev/source/TelemetryLineScrambler.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace TelemetryTest {

namespace {

using VelmarTelemetry::TelemetryLineScrambler;

bool unescape(const std::string& line, std::string& bytes)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != 'D') {
            bytes.push_back(line[i]);
            continue;
        }
        if (++i == line.size())
            return false;
        switch (line[i]) {
        case 'N': bytes.push_back('\x00'); break;
        case 'L': bytes.push_back('\x0A'); break;
        case 'E': bytes.push_back('\xFF'); break;
        case 'D': bytes.push_back('D'); break;
        case 'R': bytes.push_back('R'); break;
        default: return false;
        }
    }
    return true;
}

// Undoes the mask with the run's key stream, then the nibble rotation.
std::string unscramble(const std::string& masked, std::uint32_t& state)
{
    const std::size_t n = masked.size();
    std::string rotated(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        rotated[i] = static_cast<char>(static_cast<std::uint8_t>(masked[i]) ^ TelemetryLineScrambler::nextKeyByte(state));
    std::string plain(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        const auto here = static_cast<std::uint8_t>(rotated[i]);
        const auto next = static_cast<std::uint8_t>(rotated[(i + 1) % n]);
        plain[i] = static_cast<char>(((here & 0x0F) << 4) | (next >> 4));
    }
    return plain;
}

} // namespace

ScrambledLog readScrambledLog(const std::string& bytes)
{
    ScrambledLog log;
    std::uint32_t state = TelemetryLineScrambler::kSeed;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            log.intact = false; // a line without its line feed
            end = bytes.size();
        }
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.front() == TelemetryLineScrambler::kRunMarker) {
            state = TelemetryLineScrambler::kSeed;
            log.runs.emplace_back();
            line.erase(0, 1);
        }
        std::string masked;
        if (log.runs.empty() || !unescape(line, masked)) {
            log.intact = false;
            continue;
        }
        log.runs.back().push_back(unscramble(masked, state));
    }
    return log;
}

ScrambledLog readScrambledLogFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return readScrambledLog(content.str());
}

} // namespace TelemetryTest
