// The library's number parsing and UTF-8 decoding beside the C library's strtol/strtoull and iconv,
// in one run. Each benchmark times both sides on the same input and reports ours / theirs.

#include "support/stdc/Number.h"
#include "support/stdc/TextEncoding.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class Ours, class Theirs>
void sideBySide(benchmark::State& state, Ours ours, Theirs theirs)
{
    Clock::duration oursTime {};
    Clock::duration theirsTime {};
    for (auto _ : state) {
        const auto start = Clock::now();
        ours();
        const auto middle = Clock::now();
        theirs();
        theirsTime += Clock::now() - middle;
        oursTime += middle - start;
    }
    state.counters["ours_ns"] = benchmark::Counter(std::chrono::duration<double, std::nano>(oursTime).count(),
                                                   benchmark::Counter::kAvgIterations);
    state.counters["theirs_ns"] = benchmark::Counter(std::chrono::duration<double, std::nano>(theirsTime).count(),
                                                     benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = std::chrono::duration<double>(oursTime).count() /
                              std::chrono::duration<double>(theirsTime).count();
}

std::vector<std::string> numbers()
{
    std::vector<std::string> texts;
    std::uint64_t value = 88172645463325252ull;
    for (int i = 0; i < 256; ++i) {
        value ^= value << 13;
        value ^= value >> 7;
        value ^= value << 17;
        texts.push_back(std::to_string(value >> (i % 48)));
    }
    return texts;
}

void StrtoI32VersusStrtol(benchmark::State& state)
{
    const auto texts = numbers();
    sideBySide(
        state,
        [&] {
            for (const auto& t : texts)
                benchmark::DoNotOptimize(Yarro::StdC::StrtoI32(t.c_str(), nullptr, 10));
        },
        [&] {
            for (const auto& t : texts)
                benchmark::DoNotOptimize(std::strtol(t.c_str(), nullptr, 10));
        });
}
BENCHMARK(StrtoI32VersusStrtol);

void StrtoU64VersusStrtoull(benchmark::State& state)
{
    const auto texts = numbers();
    sideBySide(
        state,
        [&] {
            for (const auto& t : texts)
                benchmark::DoNotOptimize(Yarro::StdC::StrtoU64(t.c_str(), nullptr, 10));
        },
        [&] {
            for (const auto& t : texts)
                benchmark::DoNotOptimize(std::strtoull(t.c_str(), nullptr, 10));
        });
}
BENCHMARK(StrtoU64VersusStrtoull);

// Mixed text as INI values and paths hold it: ASCII with some Latin, Cyrillic and emoji.
void Utf8ToUtf16VersusIconv(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "C:\\Users\\J\xC3\xBCrgen\\\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\\file\xF0\x9F\x98\x80.ini ";
    std::vector<char16_t> out(text.size() + 1);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    sideBySide(
        state,
        [&] { benchmark::DoNotOptimize(Yarro::StdC::Utf8ToUtf16(out.data(), text.c_str(), out.size())); },
        [&] {
            char* in = &text[0];
            std::size_t inLeft = text.size();
            char* outBytes = reinterpret_cast<char*>(out.data());
            std::size_t outLeft = out.size() * sizeof(char16_t);
            benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &outBytes, &outLeft));
        });
    iconv_close(cd);
}
BENCHMARK(Utf8ToUtf16VersusIconv);

} // namespace

BENCHMARK_MAIN();
