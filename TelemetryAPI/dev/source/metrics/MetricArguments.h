#pragma once
// Values that metric methods derive from their arguments or from the interface's state.

#include "support/allocator/YarroSTL.h"

#include <cstdint>

namespace VelmarTelemetry {

// The text, or "" for a null pointer.
const char* MetricText(const char* text);

// The file name of a source path, Windows style: "/" counts as "\", and what follows the last
// "\" remains ("\" itself when the path ends in one).
YarroSTL::string8 FileNameOf(const char* path);

// The URL with the value of every query item removed ("a?x=1&y" gives "a?x=&y"). Download URLs
// carry access tokens in their query; telemetry keeps which items were there, not their values.
YarroSTL::string8 WithoutQueryValues(const char* url);

// Names of the interface's enumerations as events carry them; "" for a value outside the table.
const char* LaunchSourceName(int source);
const char* TelemetryLevelName(int level);
const char* TriStateName(int state);

// A yes/no argument as the events carry it: 1 or 0.
inline std::uint32_t metricFlag(bool value) { return value ? 1u : 0u; }

} // namespace VelmarTelemetry
