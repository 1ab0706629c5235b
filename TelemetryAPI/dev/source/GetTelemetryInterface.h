#pragma once
// The process-wide telemetry interface. Never null: a call before VelmarTelemetry::init builds
// telemetry then, without a logger, and every call returns the same interface.

class KairoTelemetryAPI;

KairoTelemetryAPI* GetTelemetryInterface();
