#pragma once
// A download session: what the download's start announced, kept for the events that follow it
// (progress, pause, errors, success) and updated by the download's progress reports.

#include "TelemetryAPI/dev/source/TelemetrySession.h"

#include <cstdint>

namespace VelmarTelemetry {

struct TelemetryDownloadSession : TelemetrySession {
    using TelemetrySession::TelemetrySession;

    YarroSTL::string8 startStatus;
    YarroSTL::string8 contentType;
    YarroSTL::string8 downloadType;
    YarroSTL::string8 url;
    std::uint64_t byteCount = 0;
    std::uint64_t bitRate = 0;
    YarroSTL::string8 patch;
    std::uint8_t firstFlag = 0;
    std::uint8_t secondFlag = 0;
    // Empty for production downloads.
    YarroSTL::string8 environment;
};

} // namespace VelmarTelemetry
