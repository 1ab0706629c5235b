// StreamBuffer's integer calls against stdio with the same buffer size, and FnMatch against the C
// library's fnmatch on star-heavy patterns. Compare the items per second of each pair.

#include "support/io/FileStream.h"
#include "support/io/FnMatch.h"
#include "support/io/StreamBuffer.h"
#include "support/io/StreamFunctions.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fnmatch.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kValues = 1 << 20;

const std::string& dataFile()
{
    static const std::string path = [] {
        std::string p = "/tmp/velmar-bench-io-" + std::to_string(::getpid()) + ".bin";
        std::vector<std::uint32_t> values(kValues);
        for (std::size_t i = 0; i < kValues; ++i)
            values[i] = static_cast<std::uint32_t>(i * 2654435761u);
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(values.data(), sizeof(std::uint32_t), values.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

std::string scratchFile() { return dataFile() + ".out"; }

void StreamBufferReadUint32(benchmark::State& state)
{
    const auto bufferSize = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        auto* file = new Yarro::IO::FileStream(dataFile().c_str());
        file->AddRef();
        file->Open(Yarro::IO::IStream::kAccessFlagRead, Yarro::IO::FileStream::kCDOpenExisting);
        {
            Yarro::IO::StreamBuffer buffer(bufferSize, 0, file);
            std::uint32_t value = 0, sum = 0;
            while (Yarro::IO::ReadUint32(&buffer, value, Yarro::IO::kEndianLittle))
                sum += value;
            benchmark::DoNotOptimize(sum);
        }
        file->Release();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void StdioFreadUint32(benchmark::State& state)
{
    const auto bufferSize = static_cast<std::size_t>(state.range(0));
    std::vector<char> buffer(bufferSize);
    for (auto _ : state) {
        FILE* f = std::fopen(dataFile().c_str(), "rb");
        std::setvbuf(f, buffer.data(), _IOFBF, bufferSize);
        std::uint32_t value = 0, sum = 0;
        while (std::fread(&value, sizeof value, 1, f) == 1)
            sum += value;
        benchmark::DoNotOptimize(sum);
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void StreamBufferWriteUint64(benchmark::State& state)
{
    const auto bufferSize = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        auto* file = new Yarro::IO::FileStream(scratchFile().c_str());
        file->AddRef();
        file->Open(Yarro::IO::IStream::kAccessFlagWrite, Yarro::IO::FileStream::kCDCreateAlways);
        {
            Yarro::IO::StreamBuffer buffer(0, bufferSize, file);
            for (std::uint64_t i = 0; i < kValues; ++i)
                Yarro::IO::WriteUint64(&buffer, i, Yarro::IO::kEndianBig);
        }
        file->Release();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void StdioFwriteUint64(benchmark::State& state)
{
    const auto bufferSize = static_cast<std::size_t>(state.range(0));
    std::vector<char> buffer(bufferSize);
    for (auto _ : state) {
        FILE* f = std::fopen(scratchFile().c_str(), "wb");
        std::setvbuf(f, buffer.data(), _IOFBF, bufferSize);
        for (std::uint64_t i = 0; i < kValues; ++i) {
            const std::uint64_t stored = __builtin_bswap64(i);
            std::fwrite(&stored, sizeof stored, 1, f);
        }
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// A long name and patterns with many stars; the last one cannot match and makes a naive matcher
// retry every star position.
const std::string kName = std::string(120, 'a') + "b" + std::string(120, 'c') + ".txt";
const char* const kPatterns[] = {"*a*a*b*c*c*.txt", "*a*a*a*a*a*a*a*a*b*c*c*c*c*c*c*.txt", "*a*a*a*a*a*a*a*a*x*"};

void FnMatchStars(benchmark::State& state)
{
    const std::string pattern8 = kPatterns[state.range(0)];
    const std::u16string pattern(pattern8.begin(), pattern8.end());
    const std::u16string name(kName.begin(), kName.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(Yarro::IO::FnMatch(pattern.c_str(), name.c_str(), Yarro::IO::FnMatch::SlashSeparator));
    state.SetItemsProcessed(state.iterations());
}

void LibcFnmatchStars(benchmark::State& state)
{
    const char* pattern = kPatterns[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(::fnmatch(pattern, kName.c_str(), 0));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(StreamBufferReadUint32)->Arg(2048)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(StdioFreadUint32)->Arg(2048)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamBufferWriteUint64)->Arg(2048)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(StdioFwriteUint64)->Arg(2048)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(FnMatchStars)->DenseRange(0, 2);
BENCHMARK(LibcFnmatchStars)->DenseRange(0, 2);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::unlink(dataFile().c_str());
    ::unlink(scratchFile().c_str());
    return 0;
}
