#pragma once
// The sampled JSON sender: a thread of its own ("SorvelTelemetrySender") takes the persona's
// sampled events in batches of five, writes each as a JSON object and posts them as one array.
// Only machines in the configured sample post; the others write the events as lost metrics.

#include "TelemetryAPI/dev/source/ITelemetrySender.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"
#include "TelemetryAPI/dev/source/TelemetryWakeup.h"

#include "support/allocator/YarroSTL.h"
#include "support/thread/Mutex.h"
#include "support/thread/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct WexoHttpRef;

namespace VelmarTelemetry {

class ITelemetryManagerCallback;

class SorvelTelemetrySender : public ITelemetrySender {
public:
    static constexpr std::int32_t kBodySize = 40960;
    static constexpr std::int32_t kBatchSize = 5;

    SorvelTelemetrySender();
    ~SorvelTelemetrySender() override;
    SorvelTelemetrySender(const SorvelTelemetrySender&) = delete;
    SorvelTelemetrySender& operator=(const SorvelTelemetrySender&) = delete;

    void startup(ITelemetryManagerCallback* callback, std::shared_ptr<ITelemetryReader> reader) override;
    void flushAndDestroyTelemetryReader() override;
    void setTelemetryReader(std::shared_ptr<ITelemetryReader> reader) override;

    bool inSample() const { return m_inSample; }
    // The sample decision: `percentage` (decimal text; empty, non-numeric or negative is 0, above
    // 100 is 100) against the machine hash's low 32 bits modulo 100.
    static bool isInSample(const char* percentage, std::uint64_t machineHash);
    // One event as a JSON object into `room` bytes (22 blanks in front); false when it did not fit.
    static bool writeEvent(const TelemetryEvent& event, const YarroSTL::string8& locale, const YarroSTL::string8& account,
                           char* buffer, std::int32_t room);

private:
    static int threadMain(void* context);
    void run();
    // Answers whether more events may be waiting.
    bool runBatch();
    void postEvents(std::vector<TelemetryEvent>& events, const YarroSTL::string8& locale,
                    const YarroSTL::string8& account);
    // Writes as many events from `first` as fit; returns the count written.
    std::size_t makeBody(const std::vector<TelemetryEvent>& events, std::size_t first, const YarroSTL::string8& locale,
                         const YarroSTL::string8& account, char* body);
    bool postReport(const char* body, std::int32_t length);

    char m_headers[1024] = {};
    YarroSTL::string8 m_url;
    ITelemetryManagerCallback* m_managerCallback = nullptr;
    WexoHttpRef* m_http = nullptr;
    Yarro::Thread::Mutex m_lock;
    std::unique_ptr<Yarro::Thread::Thread> m_thread;
    std::shared_ptr<ITelemetryReader> m_reader;
    std::atomic<bool> m_flushRequested{false};
    // Ends the idle wait when a flush is asked for, so that the flush starts at once.
    TelemetryWakeup m_idleWakeup;
    std::atomic<std::int32_t> m_threadState{3};
    bool m_inSample = false;
};

} // namespace VelmarTelemetry
