#pragma once
// The process-wide telemetry interface. Never null: a call before VelmarTelemetry::init builds
// telemetry then, without a logger, and every call returns the same interface.

class KairoTelemetryAPI;

KairoTelemetryAPI* GetTelemetryInterface();

// Tests only: while `api` is not null, GetTelemetryInterface returns it in place of the process's
// own interface, so that a test can see which of the interface's operations a caller uses and in
// what order. Null gives the process's interface back. The caller keeps `api` alive meanwhile.
void SetTelemetryInterfaceForTest(KairoTelemetryAPI* api);
