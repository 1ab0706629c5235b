#pragma once
// The host part of a URL, for naming servers in telemetry.

#include "support/allocator/YarroSTL.h"

namespace VelmarTelemetry {

// The text between the first "//" and the next "/" (the first match of "//(.*?)/"); empty when
// there is none, so a URL without a "/" after its host gives the empty text.
YarroSTL::string8 GetUrlHost(const YarroSTL::string8& url);

} // namespace VelmarTelemetry
