#pragma once

namespace Velmar {
namespace Services {

// Level of a log statement; the value is what the row and the filters use. The underlying type
// is fixed so that any int arriving as a level is a valid value (written with no level name).
enum LogMsgType : int {
    LogUnused = 0,  // "UNUSED"
    LogError = 1,   // "Error", marked "**"
    LogWarning = 2, // "Warning", marked "**"
    LogDebug = 3,   // "Debug", written only while the debug flag is on
    LogHelp = 4,    // "Help", written only while the debug flag is on
    LogEvent = 5,   // "Event"
    LogAction = 6,  // "Action"
};

} // namespace Services
} // namespace Velmar
