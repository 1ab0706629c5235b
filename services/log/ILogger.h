#pragma once

#include <initializer_list>
#include <string>

namespace Velmar {

// String-list logging for code that does not use the statement objects (the telemetry library
// among others). Each operation commits one statement at its level; the parts are joined by
// single spaces.
class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void logError(std::initializer_list<std::string> parts, const char* file,
                          const char* function, int line) const = 0;
    virtual void logWarning(std::initializer_list<std::string> parts, const char* file,
                            const char* function, int line) const = 0;
    virtual void logDebug(std::initializer_list<std::string> parts, const char* file,
                          const char* function, int line) const = 0;
    virtual void logEvent(std::initializer_list<std::string> parts, const char* file,
                          const char* function, int line) const = 0;
    virtual void logAction(std::initializer_list<std::string> parts, const char* file,
                           const char* function, int line) const = 0;
};

} // namespace Velmar
