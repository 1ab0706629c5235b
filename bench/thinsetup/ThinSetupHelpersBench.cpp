// The setup's folder helpers beside what a user would reach for: deletePathRobust over a tree of
// 10,000 files against `rm -rf`, and the hand-off file list of a setup folder with 10,000 files
// (a copy of this program placed in it lists them) against `find | sort`.
//
//   bench_thinsetup list   prints the hand-off files of the folder this program lies in

#include "ThinSetup/util/PlatformHelpers.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "bench/support/Scratch.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using Velmar::ThinSetup::PlatformHelpers;

namespace {

using VelmarBench::scratch;
using VelmarBench::at;
using VelmarBench::run;

constexpr int kFiles = 10000;

// 100 folders of 100 small files each below `path`.
void makeTree(const std::string& path)
{
    run("rm -rf '" + path + "' && mkdir -p '" + path + "' && cd '" + path +
        "' && python3 -c 'import os\nfor d in range(100):\n os.mkdir(\"d%d\" % d)\n for f in range(" +
        std::to_string(kFiles / 100) + "):\n  open(\"d%d/f%d.dll\" % (d, f), \"w\").write(\"x\")'");
}

void BM_DeletePathRobust(benchmark::State& state)
{
    const std::string tree = at("delete");
    for (auto _ : state) {
        state.PauseTiming();
        makeTree(tree);
        state.ResumeTiming();
        if (!PlatformHelpers::deletePathRobust(QString::fromStdString(tree)).isNoError())
            state.SkipWithError("deletePathRobust failed");
    }
}

void BM_RmRf(benchmark::State& state)
{
    const std::string tree = at("delete");
    for (auto _ : state) {
        state.PauseTiming();
        makeTree(tree);
        state.ResumeTiming();
        run("rm -rf '" + tree + "'");
    }
}

const std::string& handoffFolder()
{
    static const std::string folder = [] {
        const std::string path = at("setup");
        makeTree(path);
        run("cp /proc/" + std::to_string(::getpid()) + "/exe '" + path + "/VelmarThinSetupInternal.exe'");
        return path;
    }();
    return folder;
}

void BM_HandoffListOurs(benchmark::State& state)
{
    const std::string command = "'" + handoffFolder() + "/VelmarThinSetupInternal.exe' list > /dev/null";
    for (auto _ : state)
        run(command);
}

void BM_FindSort(benchmark::State& state)
{
    const std::string command = "cd '" + handoffFolder() + "' && find . -type f | sort > /dev/null";
    for (auto _ : state)
        run(command);
}

} // namespace

BENCHMARK(BM_DeletePathRobust)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RmRf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HandoffListOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FindSort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "list") == 0) {
        QStringList files, folders;
        PlatformHelpers::getRequiredHandoffFiles(files, folders);
        for (const QString& file : files)
            std::printf("%s\n", qPrintable(file));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_DeletePathRobust/iterations:5/real_time", "BM_RmRf/iterations:5/real_time",
         "deletePathRobust, 10,000 files / rm -rf"},
        {"BM_HandoffListOurs/iterations:10/real_time", "BM_FindSort/iterations:10/real_time",
         "hand-off list, 10,000 files / find | sort"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
