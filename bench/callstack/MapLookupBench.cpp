// The GNU map reader beside addr2line, which a user would run instead: 2000 addresses inside the
// functions of the symbol sample linked here by ld.bfd with a map, looked up by a fresh reader each
// round (cold, loading included), by one loaded reader (warm), and by one `addr2line -f -e` run.

#include "BenchLines.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "support/callstack/MapFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace Yarro::Callstack;

struct Fixture {
    std::string folder;
    std::vector<std::uint64_t> addresses;
};

const Fixture& fixture()
{
    static const Fixture built = [] {
        Fixture f;
        char folder[] = "/tmp/map_bench.XXXXXX";
        if (!::mkdtemp(folder))
            return f;
        f.folder = folder;
        VelmarBench::commandLines("cd '" + f.folder + "' && printf 'extern \"C\" int plainCFunction(int);\\n"
                                  "int main(int c, char**) { return plainCFunction(c); }\\n' > main.cpp && "
                                  "g++ -O0 -no-pie -w -fuse-ld=bfd -Wl,-Map=sample.map -o sample main.cpp '"
                                  SYMBOL_SAMPLE_SOURCE "' >/dev/null 2>&1");
        std::vector<std::uint64_t> functions;
        for (const std::string& line : VelmarBench::commandLines("nm --defined-only '" + f.folder
                                                                 + "/sample' | awk '$2 ~ /^[Tt]$/ {print $1}'"))
            functions.push_back(std::stoull(line, nullptr, 16));
        for (std::size_t i = 0; !functions.empty() && f.addresses.size() < 2000; ++i)
            f.addresses.push_back(functions[i % functions.size()] + (i / functions.size()) % 4);
        return f;
    }();
    return built;
}

std::u16string mapPath()
{
    const std::string path = fixture().folder + "/sample.map";
    return std::u16string(path.begin(), path.end());
}

void lookUpAll(MapFileGCC3& reader, benchmark::State& state)
{
    FixedString8 texts[kARTCount];
    int values[kARTCount] = {};
    for (std::uint64_t a : fixture().addresses)
        benchmark::DoNotOptimize(reader.GetAddressRep(kARTFlagFunction, a, texts, values));
    state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(fixture().addresses.size()));
}

void BM_ReaderCold(benchmark::State& state)
{
    if (fixture().addresses.empty()) {
        state.SkipWithError("no sample program (g++, ld.bfd)");
        return;
    }
    for (auto _ : state) {
        MapFileGCC3 reader;
        reader.SetOption(kSFOptionOffline, 1);
        reader.Init(mapPath().c_str(), false);
        lookUpAll(reader, state);
    }
}
BENCHMARK(BM_ReaderCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReaderWarm(benchmark::State& state)
{
    MapFileGCC3 reader;
    reader.SetOption(kSFOptionOffline, 1);
    reader.Init(mapPath().c_str(), false);
    for (auto _ : state)
        lookUpAll(reader, state);
}
BENCHMARK(BM_ReaderWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Addr2line(benchmark::State& state)
{
    const std::string tool = "addr2line -f -e '" + fixture().folder + "/sample'";
    for (auto _ : state) {
        if (!VelmarBench::runWithAddresses(tool, fixture().addresses)) {
            state.SkipWithError("addr2line did not start");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(fixture().addresses.size()));
}
BENCHMARK(BM_Addr2line)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_ReaderCold/real_time", "BM_Addr2line/real_time",
                                                "MapFileGCC3 (cold) / addr2line -f -e");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    VelmarBench::commandLines("rm -rf '" + fixture().folder + "'");
    return 0;
}
