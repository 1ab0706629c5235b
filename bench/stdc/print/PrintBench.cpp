// Snprintf beside the C library's snprintf on the formats telemetry and logging print per event.
// Each pair runs in one process on the same arguments; compare the two times (and their ratio)
// in the output.

#include "support/stdc/Print.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

namespace {

enum Side { kOurs = 0, kTheirs = 1 };

void KeyValue(benchmark::State& state)
{
    char buffer[128];
    int value = 0;
    for (auto _ : state) {
        const int n = state.range(0) == kOurs
            ? Yarro::StdC::Snprintf(buffer, sizeof buffer, "%s=%d", "downloadRate", ++value)
            : std::snprintf(buffer, sizeof buffer, "%s=%d", "downloadRate", ++value);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

void PaddedHex(benchmark::State& state)
{
    char buffer[64];
    std::uint64_t value = 0x9E3779B97F4A7C15ull;
    for (auto _ : state) {
        value = value * 6364136223846793005ull + 1442695040888963407ull;
        const unsigned long long v = value;
        const int n = state.range(0) == kOurs ? Yarro::StdC::Snprintf(buffer, sizeof buffer, "%016llx", v)
                                              : std::snprintf(buffer, sizeof buffer, "%016llx", v);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

void FixedThreeDecimals(benchmark::State& state)
{
    char buffer[64];
    double value = 1.0;
    for (auto _ : state) {
        value = value * 1.000001 + 0.37;
        const int n = state.range(0) == kOurs ? Yarro::StdC::Snprintf(buffer, sizeof buffer, "%.3f", value)
                                              : std::snprintf(buffer, sizeof buffer, "%.3f", value);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

} // namespace

// Argument 0 is Snprintf, 1 the C library.
BENCHMARK(KeyValue)->ArgName("libc")->Arg(kOurs)->Arg(kTheirs);
BENCHMARK(PaddedHex)->ArgName("libc")->Arg(kOurs)->Arg(kTheirs);
BENCHMARK(FixedThreeDecimals)->ArgName("libc")->Arg(kOurs)->Arg(kTheirs);

BENCHMARK_MAIN();
