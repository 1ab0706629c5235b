// The server's recursive reset while it turns the mode on, over a game library of 100,000 entries
// (1,000 folders of 99 files, built once), against `chmod -R` with the same mode text on the same
// tree. Before every measured run the tree is opened up again (untimed), so both sides change
// every entry. The counters give both times per run and their ratio (reset / chmod -R).
// Runs as root only: the reset gives every entry the Administrators as owner.

#include "services/restrictedaccessmode/RestrictedAccessModeServer.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 99;

std::string gRoot;
std::string gTree;

int runShell(const std::string& command)
{
    return std::system(command.c_str());
}

bool buildMachine()
{
    char pattern[] = "/tmp/velmar-bench-ram.XXXXXX";
    if (!::mkdtemp(pattern))
        return false;
    gRoot = pattern;
    ::setenv("VELMAR_MACHINE_ROOT", gRoot.c_str(), 1);
    const std::string programFiles = gRoot + "/C/Program Files (x86)";
    gTree = programFiles + "/Velmar Games";
    if (runShell("mkdir -p '" + programFiles + "/Velmar' '" + gTree + "'") != 0)
        return false;
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = gTree + "/g" + std::to_string(f);
        if (::mkdir(folder.c_str(), 0777) != 0)
            return false;
        for (int n = 0; n < kFilesPerFolder; ++n) {
            const int fd = ::open((folder + "/f" + std::to_string(n)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
            if (fd < 0)
                return false;
            ::close(fd);
        }
    }
    return true;
}

void openUp()
{
    runShell("chmod -R a+rwX '" + gTree + "'");
}

double secondsOf(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ResetAgainstChmodR(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("the reset needs root (it changes owners)");
        return;
    }
    RestrictedAccessModeServer role;
    role.SetLogging(false);
    const std::string chmod =
        std::string("chmod -R ") + RestrictedAccessModeService::getFileAndDirRestrictedPermissions() + " '" + gTree + "'";
    double resetSeconds = 0, chmodSeconds = 0;
    bool failed = false;
    for (auto _ : state) {
        openUp();
        auto start = std::chrono::steady_clock::now();
        failed |= !role.enableRestrictedAccessMode();
        const double reset = secondsOf(start);
        openUp();
        start = std::chrono::steady_clock::now();
        failed |= runShell(chmod) != 0;
        const double tool = secondsOf(start);
        resetSeconds += reset;
        chmodSeconds += tool;
        state.SetIterationTime(reset);
    }
    if (failed) {
        state.SkipWithError("a reset or chmod -R failed");
        return;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["entries"] = kFolders * (1 + kFilesPerFolder);
    state.counters["reset_s"] = resetSeconds / runs;
    state.counters["chmod_R_s"] = chmodSeconds / runs;
    state.counters["ratio"] = resetSeconds / chmodSeconds;
    char label[64];
    std::snprintf(label, sizeof label, "reset / chmod -R = %.2f", resetSeconds / chmodSeconds);
    state.SetLabel(label);
}

BENCHMARK(BM_ResetAgainstChmodR)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!buildMachine()) {
        std::fprintf(stderr, "could not build the tree\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runShell("rm -rf '" + gRoot + "'");
    return 0;
}
