// Metric calls through the telemetry interface (build, persona buffers, listeners) while a
// sender thread drains the persona, against building the same events alone. Prints items per
// second for each, the capture/event ratio per text count and the microseconds per call.

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"
#include "TelemetryAPI/dev/source/TelemetrySenderManager.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr std::uint32_t kRowInstallStart = 2; // a row with enough text attributes for five texts
const char* const kTexts[] = {
    "C:\\Users\\JDoe\\AppData\\Roaming\\Velmar\\Logs\\ThinSetup_Log.txt",
    "https://cdn.example/velmar/client/10.5.86.45038/package.zip",
    "Install of VelmarClient failed for jdoe on JDOE-PC",
    "/Silent /WaitForExit /SetupConfig:C:\\Users\\jdoe\\Desktop\\setup.json",
    "The quick brown fox jumps over the lazy dog",
};
const TelemetryDataFormatTypes kLists[][8] = {
    {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_END},
    {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_END},
    {}, {}, {},
    {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
     TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_END},
};

// Takes every event out of the persona as fast as it comes, as the primary sender's thread would.
class DrainingSender : public VelmarTelemetry::ITelemetrySender {
public:
    ~DrainingSender() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    void startup(VelmarTelemetry::ITelemetryManagerCallback*,
                 std::shared_ptr<VelmarTelemetry::ITelemetryReader> reader) override
    {
        m_thread = std::thread([this, reader] {
            while (!m_stop.load()) {
                const bool any = !reader->getNextEvent().isEmpty();
                const bool sampled = !reader->getNextSorvelEvent().isEmpty();
                if (!any && !sampled)
                    std::this_thread::yield();
            }
        });
    }
    void flushAndDestroyTelemetryReader() override {}
    void setTelemetryReader(std::shared_ptr<VelmarTelemetry::ITelemetryReader>) override {}

private:
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

KairoTelemetryAPI* startedTelemetry()
{
    static KairoTelemetryAPI* api = [] {
        char folder[] = "/tmp/velmar-bench-capture-XXXXXX";
        const char* made = mkdtemp(folder);
        setenv("VELMAR_MACHINE_ROOT", made ? made : "/tmp", 1);
        VelmarTelemetry::init(nullptr, "VelmarThinSetup", "ots_", nullptr);
        static const auto sender = std::make_shared<DrainingSender>();
        TelemetryAPIManager::instance(nullptr)->getPrimarySenderManager()->setTelemetrySender(sender);
        KairoTelemetryAPI* started = GetTelemetryInterface();
        started->setTelemetryLevel(true);
        started->setUnderage(false);
        started->startSending();
        return started;
    }();
    return api;
}

VelmarTelemetry::TelemetryEvent buildEvent(int texts, ...)
{
    va_list args;
    va_start(args, texts);
    VelmarTelemetry::TelemetryEvent event(nullptr, kLists[texts], args);
    va_end(args);
    return event;
}

std::mutex g_resultsLock;
std::map<std::pair<std::string, int>, double> g_microsecondsPerCall;

double threadCpuMicroseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Runs `call` for the benchmark's iterations and records the calling thread's CPU microseconds
// per call: the cost to a GUI thread, steady on a loaded machine.
template <class Call>
void measure(benchmark::State& state, const char* kind, Call call)
{
    const int texts = static_cast<int>(state.range(0));
    const double start = threadCpuMicroseconds();
    for (auto _ : state)
        call(texts);
    const double us = (threadCpuMicroseconds() - start) / static_cast<double>(state.iterations());
    state.counters["us_per_call"] = us;
    state.SetItemsProcessed(state.iterations());
    std::lock_guard<std::mutex> guard(g_resultsLock);
    g_microsecondsPerCall[{kind, texts}] = us;
}

void BM_EventOnly(benchmark::State& state)
{
    startedTelemetry(); // the same censor words as the capture
    measure(state, "event", [](int texts) {
        VelmarTelemetry::TelemetryEvent event =
            texts == 0   ? buildEvent(0, kRowInstallStart, 52u)
            : texts == 1 ? buildEvent(1, kRowInstallStart, 52u, kTexts[0])
                         : buildEvent(5, kRowInstallStart, 52u, kTexts[0], kTexts[1], kTexts[2], kTexts[3], kTexts[4]);
        benchmark::DoNotOptimize(event);
    });
}
BENCHMARK(BM_EventOnly)->Arg(0)->Arg(1)->Arg(5);

void BM_Capture(benchmark::State& state)
{
    KairoTelemetryAPI* api = startedTelemetry();
    measure(state, "capture", [api](int texts) {
        if (texts == 0)
            api->CaptureTelemetryData(kLists[0], kRowInstallStart, 52u);
        else if (texts == 1)
            api->CaptureTelemetryData(kLists[1], kRowInstallStart, 52u, kTexts[0]);
        else
            api->CaptureTelemetryData(kLists[5], kRowInstallStart, 52u, kTexts[0], kTexts[1], kTexts[2], kTexts[3],
                                      kTexts[4]);
    });
}
BENCHMARK(BM_Capture)->Arg(0)->Arg(1)->Arg(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\ntexts  event us/call  capture us/call  capture/event\n");
    for (int texts : {0, 1, 5}) {
        const auto event = g_microsecondsPerCall.find({"event", texts});
        const auto capture = g_microsecondsPerCall.find({"capture", texts});
        if (event == g_microsecondsPerCall.end() || capture == g_microsecondsPerCall.end())
            continue;
        std::printf("%5d  %13.3f  %15.3f  %13.2f\n", texts, event->second, capture->second,
                    capture->second / event->second);
    }
    benchmark::Shutdown();
    return 0;
}
