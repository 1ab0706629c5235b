#pragma once
// A logger that keeps the error lines it is given, for tests that check what telemetry reports.

#include "services/log/ILogger.h"

#include <mutex>
#include <string>
#include <vector>

namespace TelemetryTest {

class RecordingLogger : public Velmar::ILogger {
public:
    void logError(std::initializer_list<std::string> parts, const char*, const char*, int) const override
    {
        std::string line;
        for (const std::string& part : parts)
            line += (line.empty() ? "" : " ") + part;
        std::lock_guard<std::mutex> guard(m_lock);
        m_errors.push_back(line);
    }
    void logWarning(std::initializer_list<std::string>, const char*, const char*, int) const override {}
    void logDebug(std::initializer_list<std::string>, const char*, const char*, int) const override {}
    void logEvent(std::initializer_list<std::string>, const char*, const char*, int) const override {}
    void logAction(std::initializer_list<std::string>, const char*, const char*, int) const override {}

    std::vector<std::string> errors() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_errors;
    }

private:
    mutable std::mutex m_lock;
    mutable std::vector<std::string> m_errors;
};

} // namespace TelemetryTest
