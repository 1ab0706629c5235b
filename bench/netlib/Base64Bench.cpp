// The networking library's Base64 against OpenSSL's block encoder and decoder, the one a user
// would pick: 1 MiB encoded and decoded back, reported as a ratio of real times (ours / theirs).
#include "bench/support/RealTimeRatioReporter.h"
#include "netlib/Base64.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t kBytes = 1 << 20;
constexpr std::int32_t kTextSize = 4 * ((kBytes + 2) / 3) + 1;

const std::vector<std::uint8_t>& input()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kBytes);
        std::mt19937 random(1);
        for (std::uint8_t& x : b)
            x = static_cast<std::uint8_t>(random());
        return b;
    }();
    return bytes;
}

void BM_netlibBase64(benchmark::State& state)
{
    std::vector<char> text(kTextSize);
    std::vector<std::uint8_t> back(kBytes + 3);
    for (auto _ : state) {
        const std::int32_t length = Base64Encode(kBytes, input().data(), text.data());
        benchmark::DoNotOptimize(Base64DecodeBounded(text.data(), length, back.data(), static_cast<std::int32_t>(back.size())));
    }
    if (back[kBytes - 1] != input()[kBytes - 1])
        state.SkipWithError("round trip differs");
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_netlibBase64)->UseRealTime();

void BM_opensslBase64(benchmark::State& state)
{
    std::vector<unsigned char> text(kTextSize);
    std::vector<unsigned char> back(kBytes + 3);
    for (auto _ : state) {
        const int length = EVP_EncodeBlock(text.data(), input().data(), kBytes);
        benchmark::DoNotOptimize(EVP_DecodeBlock(back.data(), text.data(), length));
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_opensslBase64)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_netlibBase64/real_time", "BM_opensslBase64/real_time",
                                                "netlib Base64 / OpenSSL EVP_EncodeBlock+EVP_DecodeBlock (1 MiB)");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
