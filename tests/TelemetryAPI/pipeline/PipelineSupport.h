#pragma once
// What the pipeline cases share: the telemetry files of a machine root, telemetry started on
// them in a child process, events built by the real constructor, and a sender double that calls
// back on a thread of its own.

#include "TelemetryAPI/dev/source/ITelemetryManagerCallback.h"
#include "TelemetryAPI/dev/source/ITelemetryReader.h"
#include "TelemetryAPI/dev/source/ITelemetrySender.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"

#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PipelineTest {

// Catalogue rows the cases record.
constexpr std::uint32_t kRowHardware = 12;        // INST/THIN/HRDW, critical, no attributes
constexpr std::uint32_t kRowNotify = 129;         // ERRO/CRIT/NOTF, non-critical: text code
constexpr std::uint32_t kRowCriticalNotify = 130; // ERRO/CRIT/NOTF, critical: text code

// The telemetry files of one machine root for the current user, with the "ots_" prefix init adds.
struct TelemetryFiles {
    explicit TelemetryFiles(const std::string& root);
    std::string errorLog, xmlLog, ini;
};

// Writes the core ini file (the XML log on, both telemetry servers on a closed loopback port, plus
// `extraIni` lines) and runs VelmarTelemetry::init.
void startTelemetry(const TelemetryFiles& files, const std::string& extraIni = {});

// The lines of the XML log that open the element `name` ("Lost_Metric", "Error", ...).
std::vector<std::string> xmlRecords(const TelemetryFiles& files, const std::string& name);
// The plain lines of the error log's last run.
std::vector<std::string> errorLogLines(const TelemetryFiles& files);
std::size_t countContaining(const std::vector<std::string>& lines, const std::string& text);

VelmarTelemetry::TelemetryEvent makeEvent(const TelemetryDataFormatTypes* types, ...);
// ERRO/CRIT/NOTF with one text, critical or not.
VelmarTelemetry::TelemetryEvent notifyEvent(bool critical, const std::string& text = "x");
// An event of exactly `size` payload bytes (24 to 8216), of the critical NOTF row.
VelmarTelemetry::TelemetryEvent eventOfSize(std::uint32_t size);

// A reader that only has a name; the sender managers pass readers on without reading them.
class NamedReader : public VelmarTelemetry::ITelemetryReader {
public:
    explicit NamedReader(std::string name) : name(std::move(name)) {}
    void returnEvent(VelmarTelemetry::TelemetryEvent&) override {}
    VelmarTelemetry::TelemetryEvent getNextEvent() override { return VelmarTelemetry::TelemetryEvent(); }
    VelmarTelemetry::TelemetryEvent getNextSorvelEvent() override { return VelmarTelemetry::TelemetryEvent(); }
    std::uint32_t getLocaleCode() override { return 0; }
    YarroSTL::string8 getLocale() override { return {}; }
    std::uint64_t getUserId() override { return 0; }
    std::uint64_t getHashedUserId() override { return 0; }
    const std::string name;
};

// Records every call as text ("startup A", "flush", "reader B") and answers flush requests from
// its own thread: on request, at once after each request, or never.
class FakeSender : public VelmarTelemetry::ITelemetrySender {
public:
    enum class Answer { OnRequest, Automatically, Never, DuringTheCall };

    explicit FakeSender(Answer answer = Answer::OnRequest);
    ~FakeSender() override;

    void startup(VelmarTelemetry::ITelemetryManagerCallback* callback,
                 std::shared_ptr<VelmarTelemetry::ITelemetryReader> reader) override;
    void flushAndDestroyTelemetryReader() override;
    void setTelemetryReader(std::shared_ptr<VelmarTelemetry::ITelemetryReader> reader) override;

    // The manager to call back; startup sets it too.
    void setCallback(VelmarTelemetry::ITelemetryManagerCallback* callback);
    // Calls back once on the sender's thread and returns when the call has returned; false when
    // it did not within 10 s.
    bool completeFlush();
    // Waits up to 10 s until `count` callbacks have returned.
    bool waitForCallbacks(int count);
    std::vector<std::string> calls();
    // The events that reached the sender: every event of each reader it was given, drained.
    std::vector<VelmarTelemetry::TelemetryEvent> drained();

private:
    void run();
    void record(const std::string& call);

    const Answer m_answer;
    std::mutex m_lock;
    std::condition_variable m_changed;
    VelmarTelemetry::ITelemetryManagerCallback* m_callback = nullptr;
    std::shared_ptr<VelmarTelemetry::ITelemetryReader> m_reader;
    std::vector<std::string> m_calls;
    std::vector<VelmarTelemetry::TelemetryEvent> m_drained;
    int m_requested = 0;
    int m_started = 0;
    int m_done = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace PipelineTest
