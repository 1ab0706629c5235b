// Parsing a 1 MB JSON body: the own tree against Qt's reader, the system's reader of outside JSON
// (Qt's behind the scan for repeated keys) and jq, as ratios to the own tree's time per parse.

#include "oslayer/JsonText.h"
#include "services/config/json.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& body()
{
    static const std::string text = [] {
        std::string s = "{\"entitlements\":[";
        for (int i = 0; s.size() < 1024 * 1024; ++i) {
            if (i)
                s += ',';
            s += "{\"id\":" + std::to_string(1000000 + i) + ",\"offerId\":\"Velmar.OFR.50."
                + std::to_string(i) + "\",\"status\":\"ACTIVE\",\"grantDate\":\"2024-01-01T00:00:00Z\","
                "\"tags\":[\"base\",\"dlc\"],\"useCount\":0,\"suppressed\":false}";
        }
        return s + "],\"total\":1}";
    }();
    return text;
}

double secondsPerParseOwnTree()
{
    static const double seconds = [] {
        constexpr int kRounds = 20;
        for (int i = 0; i < 3; ++i) { // warm the allocator and the caches first
            libjson::json doc;
            benchmark::DoNotOptimize(doc.parse(body().c_str()));
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            libjson::json doc;
            benchmark::DoNotOptimize(doc.parse(body().c_str()));
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            / kRounds;
    }();
    return seconds;
}

template <typename Parse>
void runAgainstOwnTree(benchmark::State& state, Parse parse)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        parse();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
    state.counters["x_own_tree"] = total / state.iterations() / secondsPerParseOwnTree();
}

void BM_OwnTree(benchmark::State& state)
{
    runAgainstOwnTree(state, [] {
        libjson::json doc;
        benchmark::DoNotOptimize(doc.parse(body().c_str()));
    });
}

void BM_QJsonDocument(benchmark::State& state)
{
    const QByteArray bytes = QByteArray::fromStdString(body());
    runAgainstOwnTree(state, [&bytes] {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    });
}

void BM_ParseJsonText(benchmark::State& state)
{
    const QByteArray bytes = QByteArray::fromStdString(body());
    runAgainstOwnTree(state, [&bytes] {
        benchmark::DoNotOptimize(oslayer::ParseJsonText(bytes));
    });
}

void BM_JqCompact(benchmark::State& state)
{
    char path[] = "/tmp/velmar-bench-json-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, body().data(), body().size()) != static_cast<ssize_t>(body().size())) {
        state.SkipWithError("cannot write the body");
        return;
    }
    close(fd);
    const std::string command = std::string("jq -c . < ") + path + " > /dev/null";
    runAgainstOwnTree(state, [&command] { benchmark::DoNotOptimize(std::system(command.c_str())); });
    unlink(path);
}

} // namespace

BENCHMARK(BM_OwnTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QJsonDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJsonText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JqCompact)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
