#pragma once
// Process-wide telemetry objects (the machine identity, the survey cache) keep files in whatever
// machine root is set when they are first built. A test program that reaches them registers this
// once, at namespace scope, so that the whole run uses a private root:
//
//     const ::testing::Environment* const machineRoot = TelemetryTest::registerRunMachineRoot();

#include <gtest/gtest.h>

namespace TelemetryTest {

::testing::Environment* registerRunMachineRoot();

} // namespace TelemetryTest
