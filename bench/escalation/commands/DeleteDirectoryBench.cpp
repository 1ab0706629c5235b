// The service's DeleteDirectory of a tree of 10,000 files (100 folders of 100 files, run through
// the command processor as the service runs it: the folder check, the walk without following
// links, the deletion), against `rm -rf` of the same tree. Runs as root, as the service does.

#include "bench/support/RealTimeRatioReporter.h"

#include "services/escalation/CommandProcessorWin.h"

#include "oslayer/MachineRoot.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

std::string gRoot;

std::string treePath()
{
    return gRoot + "/C/Tree";
}

void makeTree()
{
    ::mkdir(treePath().c_str(), 0755);
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = treePath() + "/d" + std::to_string(f);
        ::mkdir(folder.c_str(), 0755);
        for (int i = 0; i < kFilesPerFolder; ++i)
            ::close(::open((folder + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
}

void BM_DeleteDirectoryCommand(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        makeTree();
        Velmar::Escalation::CommandProcessorWin processor;
        processor.setCommandText(QStringLiteral("DeleteDirectory\nC:\\Tree\n") + QChar(0));
        QString reply;
        state.ResumeTiming();
        processor.processCommand(reply);
        if (!reply.startsWith(QStringLiteral("0\n0\n")))
            state.SkipWithError("DeleteDirectory failed");
    }
}
BENCHMARK(BM_DeleteDirectoryCommand)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RmRf(benchmark::State& state)
{
    const std::string command = "rm -rf '" + treePath() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        makeTree();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("rm -rf failed");
    }
}
BENCHMARK(BM_RmRf)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/velmar-bench-commands.XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    gRoot = pattern;
    ::chmod(gRoot.c_str(), 0755);
    ::setenv("VELMAR_MACHINE_ROOT", gRoot.c_str(), 1);
    oslayer::PrepareMachineRoot();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_DeleteDirectoryCommand/iterations:5/real_time",
                                                "BM_RmRf/iterations:5/real_time",
                                                "DeleteDirectory of 10,000 files / rm -rf");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::system(("rm -rf '" + gRoot + "'").c_str());
    return 0;
}
