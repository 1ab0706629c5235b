#pragma once
// Telemetry's own diagnostic log, apart from the program's log: the scrambled error log
// ("dserrors.data" in the logs folder) with every error and warning line, lost event and persona
// change, and, when the core ini file turns it on, the plain XML log ("telemetryFile.xml" in the
// telemetry folder) with the same lines and every recorded event. One writer per process; every
// line opens, writes and closes its file, so nothing stays open and a crash loses at most a line.

#include "TelemetryAPI/dev/source/TelemetryLineScrambler.h"

#include "support/allocator/YarroSTL.h"

#include <cstdint>
#include <mutex>

namespace VelmarTelemetry {

class TelemetryEvent;

class TelemetryLogWriter {
public:
    // Start-up results of one log file; the constructor goes on whatever they are.
    enum StartResult { kStarted = 0, kWriteFailed = 2, kOpenFailed = 3 };

    // Neither log grows past its limit (bytes).
    static constexpr std::uint64_t kMaxErrorLogSize = 4000000;
    static constexpr std::uint64_t kMaxXmlLogSize = 4000000;

    // Starts the error log and, when the configuration asks for it, the XML log. A file that
    // cannot be opened is left alone for the rest of the run.
    TelemetryLogWriter();
    TelemetryLogWriter(const TelemetryLogWriter&) = delete;
    TelemetryLogWriter& operator=(const TelemetryLogWriter&) = delete;

    static TelemetryLogWriter* getInstance();
    static void setInstance(TelemetryLogWriter* writer);

    void logError(const char* text);
    void logWarning(const char* text);
    // XML log only.
    void logMetric(const TelemetryEvent& event);
    void logUnsentMetric(const TelemetryEvent& event);
    // XML log (when on), then the error log.
    void logLostMetric(const TelemetryEvent& event);
    void logPersona(std::uint64_t userId, std::uint32_t localeCode);

private:
    enum class LogKind { Error, Xml };

    StartResult startLogFile(LogKind kind);
    void logMessage(const char* element, const char* text);
    YarroSTL::string8 eventRecord(const char* element, const TelemetryEvent& event) const;
    YarroSTL::string8 errorRunStart(bool withHeader);
    YarroSTL::string8 xmlRunStart(bool withHeader, bool withPersona) const;
    // These expect m_lock to be held.
    void writeErrorLogLine(const YarroSTL::string8& text);
    void writeXmlLogLine(const YarroSTL::string8& text);

    std::mutex m_lock;
    bool m_xmlEnabled = false;
    YarroSTL::string16 m_errorLogPath;
    YarroSTL::string16 m_xmlLogPath;
    bool m_personaOpen = false;
    YarroSTL::string8 m_personaElement; // the open persona's element, for a new XML file
    TelemetryLineScrambler m_scrambler;
};

// An error line in the telemetry log when it is open; nothing otherwise.
void logTelemetryError(const char* text);

} // namespace VelmarTelemetry
