#pragma once
// The metric catalogue's names and criticality tables, looked up by metric id. Events read their
// codes and criticality here; the configuration walks the rows to name breakpoints. Ids past the
// table's end marker have no row and are not critical, so a stray id never reads past the tables.

#include <cstdint>

namespace VelmarTelemetry {

// Row `metricId`: the module, group and string codes, then one code per attribute, ended by a
// null pointer. Null for an id at or past the end marker.
const char* const* getMetricNamesRow(std::uint32_t metricId);

// Whether the criticality table marks `metricId` critical; false for an id past the table.
bool isMetricCritical(std::uint32_t metricId);

} // namespace VelmarTelemetry
