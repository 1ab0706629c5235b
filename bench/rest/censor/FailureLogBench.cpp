// A log line's cost once failed requests have put their URLs into the logger's censor list, which
// keeps every one for the rest of the process: after 1,000 and after 10,000 distinct URLs, beside
// the empty list; and a failure's own pair, its URL registered and then logged, past 10,000. Each
// row reports x_empty, its time per line as a multiple of the empty list's.

#include "services/log/Logger.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using Velmar::Services::Logger;

namespace {

double gEmptyListSeconds = 0;

// range(0): distinct URLs in the list. The list only grows, so the rows run in ascending order.
void BM_LogLine(benchmark::State& state)
{
    static int registered = 0;
    for (; registered < state.range(0); ++registered)
        Logger::AddStringToCensorList(QStringLiteral("https://api1.example.net/ferro/users/%1/privacySettings/GENERAL")
                                          .arg(1000000 + registered));
    int i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        LOG_EVENT << "Request " << ++i << " to https://api1.example.net/ecommerce2/vendorUrls answered 200";
    const double perLine =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    if (state.range(0) == 0)
        gEmptyListSeconds = perLine;
    if (gEmptyListSeconds > 0)
        state.counters["x_empty"] = perLine / gEmptyListSeconds;
    state.SetItemsProcessed(state.iterations());
}

// Each iteration registers a new URL and logs a line holding it, as a failed request does.
void BM_RegisterAndLog(benchmark::State& state)
{
    static int registered = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const QString url = QStringLiteral("https://api2.example.net/ferro/users/%1/privacySettings/GENERAL")
                                .arg(1000000 + registered++);
        Logger::AddStringToCensorList(url);
        LOG_EVENT << "Request to " << url << " failed";
    }
    const double perLine =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    if (gEmptyListSeconds > 0)
        state.counters["x_empty"] = perLine / gEmptyListSeconds;
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    Logger::Instance()->Init(dir.path() + "/Bench_Log", false);
    for (int urls : {0, 1000, 10000})
        benchmark::RegisterBenchmark("log line", BM_LogLine)->Arg(urls)->ArgName("censored_urls")->UseRealTime();
    benchmark::RegisterBenchmark("register and log", BM_RegisterAndLog)->Iterations(2000)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    Logger::Instance()->Shutdown();
    benchmark::Shutdown();
    return 0;
}
