#pragma once
// What the telemetry manager is told by the persona and the interface.

enum TelemetryManagerEvent {
    TELEMETRY_MANAGER_EVENT_USER_CHANGED = 0,
    TELEMETRY_MANAGER_EVENT_NEW_PERSONA = 1,
    TELEMETRY_MANAGER_EVENT_READY_TO_SEND = 3,
};
