// The PDB reader beside llvm-symbolizer, which a user would run instead: 2000 addresses inside the
// functions of the symbol sample's program database (linked here by lld-link), looked up by a
// fresh reader each round (cold, loading included), by one loaded reader (warm), and by one
// `llvm-symbolizer --obj` run per round.

#include "BenchLines.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "support/callstack/PDBFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace Yarro::Callstack;

constexpr std::uint64_t kBase = 0x180000000;

struct Fixture {
    std::string folder;
    std::vector<std::uint64_t> addresses;
};

const Fixture& fixture()
{
    static const Fixture built = [] {
        Fixture f;
        char folder[] = "/tmp/pdb_bench.XXXXXX";
        if (!::mkdtemp(folder))
            return f;
        f.folder = folder;
        VelmarBench::commandLines("cd '" + f.folder + "' && clang --target=x86_64-pc-windows-msvc -g -gcodeview -w -c -o "
                                  "sample.obj '" SYMBOL_SAMPLE_SOURCE "' && lld-link /dll /noentry /nodefaultlib "
                                  "/force:unresolved /debug /pdb:sample.pdb /out:sample.dll sample.obj "
                                  "/export:plainCFunction >/dev/null 2>&1");
        // "addr = 0001:0016, code size = 9": decimal offsets into the code section at 0x1000.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> functions;
        for (const std::string& line : VelmarBench::commandLines("llvm-pdbutil dump -symbols '" + f.folder + "/sample.pdb'")) {
            unsigned section = 0, offset = 0, size = 0;
            if (std::sscanf(line.c_str(), " parent = %*u, end = %*u, addr = %u:%u, code size = %u", &section, &offset,
                            &size) == 3 && section == 1 && size > 0)
                functions.emplace_back(kBase + 0x1000 + offset, size);
        }
        for (std::size_t i = 0; !functions.empty() && f.addresses.size() < 2000; ++i) {
            const auto& function = functions[i % functions.size()];
            f.addresses.push_back(function.first + (i / functions.size()) % function.second);
        }
        return f;
    }();
    return built;
}

std::u16string pdbPath()
{
    const std::string path = fixture().folder + "/sample.pdb";
    return std::u16string(path.begin(), path.end());
}

void lookUpAll(PDBFile& reader, benchmark::State& state)
{
    FixedString8 texts[kARTCount];
    int values[kARTCount] = {};
    for (std::uint64_t a : fixture().addresses)
        benchmark::DoNotOptimize(reader.GetAddressRep(kARTFlagFileLine | kARTFlagFunction, a, texts, values));
    state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(fixture().addresses.size()));
}

void BM_ReaderCold(benchmark::State& state)
{
    if (fixture().addresses.empty()) {
        state.SkipWithError("no program database (clang, lld-link, llvm-pdbutil)");
        return;
    }
    for (auto _ : state) {
        PDBFile reader;
        reader.SetOption(kSFOptionOffline, 1);
        reader.SetBaseAddress(kBase);
        reader.Init(pdbPath().c_str(), false);
        lookUpAll(reader, state);
    }
}
BENCHMARK(BM_ReaderCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReaderWarm(benchmark::State& state)
{
    PDBFile reader;
    reader.SetOption(kSFOptionOffline, 1);
    reader.SetBaseAddress(kBase);
    reader.Init(pdbPath().c_str(), false);
    for (auto _ : state)
        lookUpAll(reader, state);
}
BENCHMARK(BM_ReaderWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LlvmSymbolizer(benchmark::State& state)
{
    const std::string tool = "llvm-symbolizer --obj='" + fixture().folder + "/sample.dll'";
    for (auto _ : state) {
        if (!VelmarBench::runWithAddresses(tool, fixture().addresses)) {
            state.SkipWithError("llvm-symbolizer did not start");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(fixture().addresses.size()));
}
BENCHMARK(BM_LlvmSymbolizer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_ReaderCold/real_time", "BM_LlvmSymbolizer/real_time",
                                                "PDBFile (cold) / llvm-symbolizer --obj");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    VelmarBench::commandLines("rm -rf '" + fixture().folder + "'");
    return 0;
}
