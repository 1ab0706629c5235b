// The ELF reader beside addr2line, which a user would run instead: the same N code addresses of
// this program (its own symbols and line programs) looked up by a fresh reader each round (cold,
// loading included), by one loaded reader (warm), and by one `addr2line -f -e` run per round.

#include "BenchLines.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "support/callstack/DWARF3File.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace Yarro::Callstack;

const std::string& self()
{
    static const std::string path = [] {
        char buffer[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }();
    return path;
}

// Up to 2000 function addresses of this program, as file addresses.
const std::vector<std::uint64_t>& addresses()
{
    static const std::vector<std::uint64_t> list = [] {
        std::vector<std::uint64_t> out;
        for (const std::string& line : VelmarBench::commandLines("nm --defined-only '" + self() + "' | awk '$2 ~ /^[Tt]$/ {print $1}' | head -n 2000"))
            out.push_back(std::stoull(line, nullptr, 16) + 1);
        return out;
    }();
    return list;
}

void lookUpAll(DWARF3File& reader, benchmark::State& state)
{
    FixedString8 texts[kARTCount];
    int values[kARTCount] = {};
    for (std::uint64_t a : addresses())
        benchmark::DoNotOptimize(reader.GetAddressRep(kARTFlagFileLine | kARTFlagFunction, a, texts, values));
    state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(addresses().size()));
}

std::u16string self16()
{
    return std::u16string(self().begin(), self().end());
}

void BM_ReaderCold(benchmark::State& state)
{
    for (auto _ : state) {
        DWARF3File reader;
        reader.SetOption(kSFOptionOffline, 1);
        reader.Init(self16().c_str(), false);
        lookUpAll(reader, state);
    }
}
BENCHMARK(BM_ReaderCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReaderWarm(benchmark::State& state)
{
    DWARF3File reader;
    reader.SetOption(kSFOptionOffline, 1);
    reader.Init(self16().c_str(), false);
    for (auto _ : state)
        lookUpAll(reader, state);
}
BENCHMARK(BM_ReaderWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Addr2line(benchmark::State& state)
{
    const std::string tool = "addr2line -f -e '" + self() + "'";
    for (auto _ : state) {
        if (!VelmarBench::runWithAddresses(tool, addresses())) {
            state.SkipWithError("addr2line did not start");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(addresses().size()));
}
BENCHMARK(BM_Addr2line)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_ReaderCold/real_time", "BM_Addr2line/real_time",
                                                "DWARF3File (cold) / addr2line -f -e");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
