#pragma once
// Reading the telemetry client's upload bodies in tests: tab-divided "KEY=value" fields, the
// comma-joined WXT3 lines, and the 64-bit number form of the tag fields.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TelemetryTest {

std::vector<std::pair<std::string, std::string>> bodyFields(const std::string& body);
// The first value of the key, or "<absent>".
std::string bodyField(const std::string& body, const std::string& key);
std::vector<std::string> wxt3Lines(const std::string& body);
// Decimal, or "$" and hexadecimal digits, with "-" in front for negative values.
std::uint64_t fromNumber64(const std::string& text);

} // namespace TelemetryTest
