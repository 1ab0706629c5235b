// gzipData against the gzip a user would run (`gzip -9 -c`, fed through a pipe) on the same
// bytes at the same level. Prints the time ratio after the table.

#include "bench/support/RealTimeRatioReporter.h"
#include "services/compression/GzipCompress.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstdio>
#include <random>
#include <string>

namespace {

constexpr int kSize = 8 << 20;

// Log-like text with numbers, with a random (incompressible) stretch every so often, roughly what
// a crash dump or a log file gives deflate.
const QByteArray& sample()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        out.reserve(kSize);
        std::mt19937 random(7);
        while (out.size() < kSize) {
            if (random() % 8 == 0) {
                for (int i = 0; i < 512; ++i)
                    out.append(char(random()));
            } else {
                out.append("[12:34:56:789] Event    ");
                out.append(QByteArray::number(quint32(random())));
                out.append(" Velmar::Services::Worker::run downloading chunk\n");
            }
        }
        out.resize(kSize);
        return out;
    }();
    return bytes;
}

void BM_gzipData(benchmark::State& state)
{
    const QByteArray& input = sample();
    for (auto _ : state) {
        QByteArray packed = Velmar::Services::gzipData(input);
        benchmark::DoNotOptimize(packed.data());
        state.counters["ratio_out_in"] = double(packed.size()) / input.size();
    }
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_gzipData)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_gzipCommand(benchmark::State& state)
{
    const QByteArray& input = sample();
    for (auto _ : state) {
        FILE* pipe = popen("gzip -9 -c > /dev/null", "w");
        if (!pipe) {
            state.SkipWithError("gzip could not be started");
            return;
        }
        const size_t written = fwrite(input.constData(), 1, size_t(input.size()), pipe);
        if (pclose(pipe) != 0 || written != size_t(input.size())) {
            state.SkipWithError("gzip failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * input.size());
}
// The work happens in the child process, so only wall time means anything here.
BENCHMARK(BM_gzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_gzipData/real_time", "BM_gzipCommand/real_time", "gzipData / gzip -9 -c");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
