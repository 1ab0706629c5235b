#include "StatefulTestSupport.h"

#include "TelemetryAPI/dev/source/metrics/MetricClock.h"

#include "TelemetryAPI/support/RunMachineRoot.h"

namespace TelemetryTest {

namespace {
// The machine identity and the survey the interface reaches keep files in the machine root.
const ::testing::Environment* const machineRoot = registerRunMachineRoot();
} // namespace

std::string attributeOf(const VelmarTelemetry::TelemetryEvent& event, const std::string& code)
{
    const std::string params = " " + paramsOf(event);
    const std::string key = " " + code + "=\"";
    const std::size_t at = params.find(key);
    if (at == std::string::npos)
        return "<none>";
    const std::size_t begin = at + key.size();
    return params.substr(begin, params.find('"', begin) - begin);
}

std::vector<std::string> takeCodes(RecordingTelemetry& telemetry)
{
    std::vector<std::string> codes;
    for (const CapturedEvent& captured : telemetry.events)
        codes.push_back(codesOf(captured.event));
    telemetry.events.clear();
    return codes;
}

std::vector<std::string> takeAttribute(RecordingTelemetry& telemetry, const std::string& code)
{
    std::vector<std::string> values;
    for (const CapturedEvent& captured : telemetry.events)
        values.push_back(attributeOf(captured.event, code));
    telemetry.events.clear();
    return values;
}

void waitForNextMillisecond()
{
    const std::uint64_t start = VelmarTelemetry::MetricNowMilliseconds();
    while (VelmarTelemetry::MetricNowMilliseconds() == start) {
    }
}

} // namespace TelemetryTest
