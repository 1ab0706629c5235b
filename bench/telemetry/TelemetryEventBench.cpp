// Building events with censored texts against a hand-written case-insensitive replace of the
// same texts, and telemetry error-log lines (opened, written and closed per line) against
// `cat >> file` appending the same bytes. Compare items per second within each pair.

#include "TelemetryAPI/dev/source/TelemetryCensorWords.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr std::uint32_t kRowInstallStart = 2; // a row with enough attribute codes for five texts
const char* const kTexts[] = {
    "C:\\Users\\JDoe\\AppData\\Roaming\\Velmar\\Logs\\ThinSetup_Log.txt",
    "https://cdn.example/velmar/client/10.5.86.45038/package.zip",
    "Install of VelmarClient failed for jdoe on JDOE-PC",
    "/Silent /WaitForExit /SetupConfig:C:\\Users\\jdoe\\Desktop\\setup.json",
    "The quick brown fox jumps over the lazy dog",
};

VelmarTelemetry::TelemetryEvent buildEvent(int texts, ...)
{
    static const TelemetryDataFormatTypes kLists[][8] = {
        {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_END},
        {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_END},
        {}, {}, {},
        {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
         TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_END},
    };
    va_list args;
    va_start(args, texts);
    VelmarTelemetry::TelemetryEvent event(nullptr, kLists[texts], args);
    va_end(args);
    return event;
}

void censorWith(const char16_t* word) { VelmarTelemetry::setTelemetryCensorWords({YarroSTL::string16(word)}); }

void BM_EventBuild(benchmark::State& state)
{
    censorWith(u"jdoe");
    const int texts = static_cast<int>(state.range(0));
    for (auto _ : state) {
        VelmarTelemetry::TelemetryEvent event = texts == 0 ? buildEvent(0, kRowInstallStart, 52u)
                                                : texts == 1 ? buildEvent(1, kRowInstallStart, 52u, kTexts[0])
                                                             : buildEvent(5, kRowInstallStart, 52u, kTexts[0], kTexts[1],
                                                                          kTexts[2], kTexts[3], kTexts[4]);
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventBuild)->Arg(0)->Arg(1)->Arg(5);

// What a caller would write by hand: copy each text and replace the word ignoring ASCII case.
void BM_PlainCaseInsensitiveReplace(benchmark::State& state)
{
    const std::string word = "jdoe";
    const int texts = static_cast<int>(state.range(0));
    auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); };
    for (auto _ : state) {
        for (int i = 0; i < texts; ++i) {
            std::string text = kTexts[i];
            for (auto at = std::search(text.begin(), text.end(), word.begin(), word.end(), same); at != text.end();
                 at = std::search(at, text.end(), word.begin(), word.end(), same))
                at = std::fill_n(at, word.size(), 'X');
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainCaseInsensitiveReplace)->Arg(0)->Arg(1)->Arg(5);

std::string scratchRoot()
{
    static const std::string root = [] {
        char folder[] = "/tmp/velmar-bench-telemetry-XXXXXX";
        const char* made = mkdtemp(folder);
        return std::string(made ? made : "/tmp");
    }();
    return root;
}

constexpr const char* kLine = "HttpManager: request 42 to https://telemetry.example failed with status 503";
constexpr int kLinesPerBatch = 10000;

void BM_LogErrorLines(benchmark::State& state)
{
    setenv("VELMAR_MACHINE_ROOT", scratchRoot().c_str(), 1);
    VelmarTelemetry::TelemetryLogWriter writer;
    for (auto _ : state)
        for (int i = 0; i < kLinesPerBatch; ++i)
            writer.logError(kLine);
    state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
}
BENCHMARK(BM_LogErrorLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of lines of the same length, appended by one `cat >> file`.
void BM_CatAppendLines(benchmark::State& state)
{
    const std::string record = std::string("<Error TS=\"1700000000\" msg=\"") + kLine + "\" />\n";
    const std::string target = scratchRoot() + "/cat-target";
    for (auto _ : state) {
        FILE* cat = popen(("cat >> '" + target + "'").c_str(), "w");
        for (int i = 0; i < kLinesPerBatch; ++i)
            std::fwrite(record.data(), 1, record.size(), cat);
        pclose(cat);
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
}
BENCHMARK(BM_CatAppendLines)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
