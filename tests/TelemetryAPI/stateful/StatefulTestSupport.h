#pragma once
// Reading the events a recording interface captured, and waiting for the millisecond clock.

#include "TelemetryAPI/support/RecordingTelemetry.h"

#include <string>
#include <vector>

namespace TelemetryTest {

// The value of one attribute as the event's parameter text shows it; "<none>" when absent.
std::string attributeOf(const VelmarTelemetry::TelemetryEvent& event, const std::string& code);
// "MODULE/GROUP/STRING" of every captured event in order; the events are cleared.
std::vector<std::string> takeCodes(RecordingTelemetry& telemetry);
// The attribute `code` of every captured event in order; the events are cleared.
std::vector<std::string> takeAttribute(RecordingTelemetry& telemetry, const std::string& code);
// Spins until the telemetry clock's millisecond has changed (well under 2 ms).
void waitForNextMillisecond();

} // namespace TelemetryTest
