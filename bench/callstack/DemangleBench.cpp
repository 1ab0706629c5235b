// Yarro::Callstack::Demangle beside the C++ runtime's abi::__cxa_demangle, which a user's tools
// (c++filt among them) rely on, over every defined C++ symbol of QtCore. Names per second of each,
// and the time ratio after the table.

#include "BenchLines.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "support/callstack/Demangle.h"

#include <benchmark/benchmark.h>

#include <cxxabi.h>

#include <cstdlib>

namespace {

const std::vector<std::string>& corpus()
{
    static const std::vector<std::string> names = VelmarBench::commandLines(
        "nm -D --defined-only $(ls /usr/lib/*/libQt5Core.so.5 | head -n 1) | awk '{print $NF}'"
        " | sed 's/@.*//' | grep '^_Z' | sort -u");
    return names;
}

template <class DemangleFunction>
void run(benchmark::State& state, DemangleFunction demangle)
{
    const std::vector<std::string>& names = corpus();
    if (names.empty()) {
        state.SkipWithError("no QtCore symbols");
        return;
    }
    size_t length = 512;
    char* buffer = static_cast<char*>(std::malloc(length));
    for (auto _ : state) {
        for (const std::string& name : names) {
            int status = 0;
            buffer = demangle(name.c_str(), buffer, &length, &status);
            if (!buffer) {
                length = 512;
                buffer = static_cast<char*>(std::malloc(length));
            }
            benchmark::DoNotOptimize(status);
        }
    }
    std::free(buffer);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}

void BM_Demangle(benchmark::State& state) { run(state, Yarro::Callstack::Demangle); }
BENCHMARK(BM_Demangle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CxaDemangle(benchmark::State& state) { run(state, abi::__cxa_demangle); }
BENCHMARK(BM_CxaDemangle)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_Demangle/real_time", "BM_CxaDemangle/real_time",
                                                "Demangle / abi::__cxa_demangle");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
