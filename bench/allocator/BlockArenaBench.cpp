// BlockArena::Allocate beside malloc for the small, short-lived texts the symbol cache keeps;
// reports ours / theirs in one run. malloc's side frees its blocks as the arena's FreeAll does.

#include "support/allocator/BlockArena.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

void AllocateVersusMalloc(benchmark::State& state)
{
    constexpr int kCount = 4096;
    static void* blocks[kCount];
    Yarro::Allocator::BlockArena arena;
    Clock::duration oursTime {};
    Clock::duration theirsTime {};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kCount; ++i)
            benchmark::DoNotOptimize(arena.Allocate(static_cast<std::size_t>(16 + (i % 48)), true));
        arena.FreeAll();
        const auto middle = Clock::now();
        for (int i = 0; i < kCount; ++i)
            benchmark::DoNotOptimize(blocks[i] = std::malloc(static_cast<std::size_t>(16 + (i % 48))));
        for (int i = 0; i < kCount; ++i)
            std::free(blocks[i]);
        theirsTime += Clock::now() - middle;
        oursTime += middle - start;
    }
    state.counters["ratio"] = std::chrono::duration<double>(oursTime).count() /
                              std::chrono::duration<double>(theirsTime).count();
}
BENCHMARK(AllocateVersusMalloc);

} // namespace

BENCHMARK_MAIN();
