#pragma once
// Attribute type codes of a metric's type list; 0 ends the list.

#include <cstdint>

enum TelemetryDataFormatTypes : std::uint32_t {
    TELEMETRY_FORMAT_END = 0,
    TELEMETRY_FORMAT_INT8 = 1,     // promoted to int when passed, 1 byte stored
    TELEMETRY_FORMAT_INT16 = 2,    // promoted, 2 bytes
    TELEMETRY_FORMAT_UINT16 = 3,   // promoted, 2 bytes
    TELEMETRY_FORMAT_INT32 = 4,
    TELEMETRY_FORMAT_UINT32 = 5,
    TELEMETRY_FORMAT_INT64 = 6,
    TELEMETRY_FORMAT_UINT64 = 7,
    TELEMETRY_FORMAT_STRING8 = 8,  // zero-terminated UTF-8, stored censored
    TELEMETRY_FORMAT_STRING16 = 9, // zero-terminated UTF-16, 2 bytes per unit
    TELEMETRY_FORMAT_STRING32 = 10, // zero-terminated UTF-32, 4 bytes per unit
};
