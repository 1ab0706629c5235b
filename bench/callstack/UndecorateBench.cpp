// oslayer::UnDecorateSymbolName beside one llvm-undname process reading the same names from a
// file (timed as a child, start-up included): the decorated names of the symbol sample, built for
// both Windows targets, repeated to 100,000. Prints the time ratio after the table.

#include "BenchLines.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "oslayer/UnDecorateSymbolName.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

constexpr size_t kNames = 100000;

struct Input {
    std::vector<std::string> names;
    std::string file;
};

const Input& input()
{
    static const Input made = [] {
        Input in;
        char folder[] = "/tmp/bench_undecorate.XXXXXX";
        if (!mkdtemp(folder))
            return in;
        std::vector<std::string> sample;
        for (const char* target : {"x86_64-pc-windows-msvc", "i686-pc-windows-msvc"}) {
            const std::string object = std::string(folder) + "/" + target + ".o";
            const std::string build = std::string("clang --target=") + target + " -w -c -o " + object + " "
                                      + SYMBOL_SAMPLE_SOURCE + " && llvm-nm --defined-only " + object
                                      + " | awk '{print $NF}' | grep '^?'";
            for (const std::string& name : VelmarBench::commandLines(build))
                sample.push_back(name);
        }
        if (sample.empty())
            return in;
        while (in.names.size() < kNames)
            in.names.push_back(sample[in.names.size() % sample.size()]);
        in.file = std::string(folder) + "/names.txt";
        std::ofstream out(in.file);
        for (const std::string& name : in.names)
            out << name << '\n';
        return in;
    }();
    return made;
}

void BM_UnDecorateSymbolName(benchmark::State& state)
{
    const Input& in = input();
    if (in.names.empty()) {
        state.SkipWithError("the symbol sample could not be built");
        return;
    }
    char output[1024];
    for (auto _ : state) {
        for (const std::string& name : in.names)
            benchmark::DoNotOptimize(oslayer::UnDecorateSymbolName(name.c_str(), output, sizeof output, 0x2E0));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.names.size()));
}
BENCHMARK(BM_UnDecorateSymbolName)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LlvmUndname(benchmark::State& state)
{
    const Input& in = input();
    if (in.names.empty()) {
        state.SkipWithError("the symbol sample could not be built");
        return;
    }
    const std::string command = "llvm-undname --no-access-specifier --no-member-type < " + in.file + " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("llvm-undname failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.names.size()));
}
// The work happens in the child process, so only wall time means anything here.
BENCHMARK(BM_LlvmUndname)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_UnDecorateSymbolName/real_time", "BM_LlvmUndname/real_time",
                                                "UnDecorateSymbolName / llvm-undname");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
