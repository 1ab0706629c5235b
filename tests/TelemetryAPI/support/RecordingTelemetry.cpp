#include "TelemetryAPI/support/RecordingTelemetry.h"

#include <gtest/gtest.h>

namespace TelemetryTest {

VelmarTelemetry::TelemetryEvent RecordingTelemetry::takeOne()
{
    EXPECT_EQ(events.size(), 1u);
    VelmarTelemetry::TelemetryEvent event = events.empty() ? VelmarTelemetry::TelemetryEvent() : events.back().event;
    events.clear();
    return event;
}

std::string codesOf(const VelmarTelemetry::TelemetryEvent& event)
{
    return std::string(event.getModuleCode().c_str()) + "/" + event.getGroupCode().c_str() + "/" +
           event.getStringCode().c_str();
}

std::string paramsOf(const VelmarTelemetry::TelemetryEvent& event)
{
    std::string text = event.getParams().c_str();
    if (!text.empty() && text.front() == ' ')
        text.erase(0, 1);
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string attributeTypesOf(const TelemetryDataFormatTypes* types)
{
    static const char* const names[] = {"end", "u8", "i16", "u16", "i32", "u32", "i64", "u64", "text", "text16", "text32"};
    if (types[0] != TELEMETRY_FORMAT_UINT32 || types[1] != TELEMETRY_FORMAT_UINT32)
        return "<list does not start with the id and the category>";
    std::string text;
    for (const TelemetryDataFormatTypes* t = types + 2; *t != TELEMETRY_FORMAT_END; ++t)
        text += (text.empty() ? "" : " ") + std::string(*t <= 10 ? names[*t] : "?");
    return text;
}

} // namespace TelemetryTest
