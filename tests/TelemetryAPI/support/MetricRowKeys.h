#pragma once
// What an event of a catalogue row carries once the telemetry client has it: a key for each
// attribute of the row and the three counters that order the events. For checks of converted
// records and of the WXT3 lines a server receives.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace TelemetryTest {

// The keys of an attribute text: the part before "=" of each field, fields divided by control
// characters or "&".
std::set<std::string> attributeKeys(const std::string& text);
// The row's keys that `keys` lacks, joined by blanks; empty when none is missing. A key is the
// first four characters of the row's attribute code ("X" filling a shorter one); the counters are
// "dstn", "dscn" (critical rows) or "dsnn", and "subs".
std::string missingKeys(std::uint32_t metricId, const std::set<std::string>& keys);
// The rows whose module, group and string codes pack to these four-character codes.
std::vector<std::uint32_t> rowsWithCodes(const std::string& module, const std::string& group,
                                         const std::string& string);

} // namespace TelemetryTest
