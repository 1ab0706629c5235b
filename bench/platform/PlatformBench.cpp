// Side by side with the tools a user would reach for:
//  - who holds a file, among 300 processes with 50,000 open descriptors: both lock-owner variants
//    against `fuser` and `lsof`;
//  - free space behind a chain of 20 links: GetFreeDiskSpace against `df "$(realpath …)"` and
//    against realpath(3) + statvfs(2) in process;
//  - deleting and scanning a tree of 100,000 files: DeleteFolderIfPresent against `rm -rf`,
//    ScanFolders against `find | wc -l`.
// Compare the times of each group.

#include "services/platform/EnvUtils.h"
#include "services/platform/PlatformServiceDrives.h"

#include <QDir>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kProcesses = 300;
constexpr int kDescriptors = 50000;
constexpr int kTargetHolders = 5;
constexpr int kLinkChain = 20;
constexpr int kTreeFolders = 100;
constexpr int kTreeFilesPerFolder = 1000;

std::string benchDir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/velmar-bench-platform.XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return dir;
}

int runShell(const std::string& command)
{
    return std::system(command.c_str());
}

// ---- lock owners ----

// Processes that sleep on a pipe while holding descriptors: the first few hold the target file,
// all of them hold their share of other files.
class DescriptorHolders {
public:
    DescriptorHolders()
    {
        const std::string dir = benchDir() + "/held";
        ::mkdir(dir.c_str(), 0755);
        mTarget = dir + "/target.bin";
        std::fclose(std::fopen(mTarget.c_str(), "w"));
        const std::string other = dir + "/other.bin";
        std::fclose(std::fopen(other.c_str(), "w"));
        int fds[2];
        if (::pipe(fds) != 0)
            std::abort();
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[1]);
                if (i < kTargetHolders)
                    ::open(mTarget.c_str(), O_RDONLY);
                for (int n = 0; n < kDescriptors / kProcesses; ++n)
                    ::open(other.c_str(), O_RDONLY);
                char c;
                while (::read(fds[0], &c, 1) > 0) {
                }
                ::_exit(0);
            }
            mChildren.push_back(pid);
        }
        ::close(fds[0]);
        mRelease = fds[1];
    }
    ~DescriptorHolders()
    {
        ::close(mRelease);
        for (pid_t pid : mChildren)
            ::waitpid(pid, nullptr, 0);
    }

    const std::string& target() const { return mTarget; }

private:
    std::string mTarget;
    std::vector<pid_t> mChildren;
    int mRelease = -1;
};

DescriptorHolders& holders()
{
    static DescriptorHolders instance;
    return instance;
}

void LockOwnersRestartManager(benchmark::State& state)
{
    const QString target = QString::fromStdString(holders().target());
    for (auto _ : state) {
        QString reason, summary;
        QList<EnvUtils::FileLockProcessInfo> found;
        EnvUtils::GetFileInUseDetails(target, reason, summary, found);
        if (found.size() != kTargetHolders)
            state.SkipWithError("wrong holder count");
    }
}

void LockOwnersHandleSearch(benchmark::State& state)
{
    const QString target = QString::fromStdString(holders().target());
    for (auto _ : state) {
        QList<EnvUtils::FileLockProcessInfo> found;
        EnvUtils::GetFileInUseDetails(target, found);
        if (found.size() != kTargetHolders)
            state.SkipWithError("wrong holder count");
    }
}

void LockOwnersFuser(benchmark::State& state)
{
    const std::string command = "fuser '" + holders().target() + "' >/dev/null 2>&1";
    for (auto _ : state)
        runShell(command);
}

void LockOwnersLsof(benchmark::State& state)
{
    const std::string command = "lsof -w '" + holders().target() + "' >/dev/null 2>&1";
    for (auto _ : state)
        runShell(command);
}

// ---- free space through links ----

std::string linkChain()
{
    static const std::string start = [] {
        const std::string dir = benchDir() + "/links";
        ::mkdir(dir.c_str(), 0755);
        std::string next = "/dev";
        for (int i = kLinkChain - 1; i >= 0; --i) {
            const std::string link = dir + "/l" + std::to_string(i);
            if (::symlink(next.c_str(), link.c_str()) != 0)
                std::abort();
            next = link;
        }
        return next;
    }();
    return start;
}

void FreeSpaceGetFreeDiskSpace(benchmark::State& state)
{
    const QString path = QString::fromStdString(linkChain());
    for (auto _ : state)
        benchmark::DoNotOptimize(Velmar::Services::PlatformService::GetFreeDiskSpace(path, nullptr, nullptr));
}

void FreeSpaceRealpathStatvfs(benchmark::State& state)
{
    const std::string path = linkChain();
    for (auto _ : state) {
        char resolved[PATH_MAX];
        struct statvfs vfs {};
        if (!::realpath(path.c_str(), resolved) || ::statvfs(resolved, &vfs) != 0)
            state.SkipWithError("realpath/statvfs failed");
        benchmark::DoNotOptimize(vfs.f_bavail);
    }
}

void FreeSpaceDfRealpath(benchmark::State& state)
{
    const std::string command = "df -B1 --output=avail \"$(realpath '" + linkChain() + "')\" >/dev/null";
    for (auto _ : state)
        runShell(command);
}

// ---- deleting and scanning 100,000 files ----

std::string makeTree(const std::string& name)
{
    const std::string root = benchDir() + "/" + name;
    ::mkdir(root.c_str(), 0755);
    for (int f = 0; f < kTreeFolders; ++f) {
        const std::string folder = root + "/d" + std::to_string(f);
        ::mkdir(folder.c_str(), 0755);
        for (int n = 0; n < kTreeFilesPerFolder; ++n)
            ::close(::open((folder + "/f" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    return root;
}

void DeleteTreeDeleteFolderIfPresent(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString root = QString::fromStdString(makeTree("delete"));
        state.ResumeTiming();
        if (!EnvUtils::DeleteFolderIfPresent(root, false, true, nullptr, nullptr))
            state.SkipWithError("delete failed");
    }
    state.SetItemsProcessed(state.iterations() * kTreeFolders * kTreeFilesPerFolder);
}

void DeleteTreeRmRf(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::string root = makeTree("delete");
        state.ResumeTiming();
        runShell("rm -rf '" + root + "'");
    }
    state.SetItemsProcessed(state.iterations() * kTreeFolders * kTreeFilesPerFolder);
}

const std::string& scanTree()
{
    static const std::string root = makeTree("scan");
    return root;
}

void ScanTreeScanFolders(benchmark::State& state)
{
    const QString root = QString::fromStdString(scanTree());
    for (auto _ : state) {
        QList<QFileInfo> out;
        EnvUtils::ScanFolders(root, out);
        if (out.size() != kTreeFolders * (kTreeFilesPerFolder + 1))
            state.SkipWithError("wrong entry count");
    }
    state.SetItemsProcessed(state.iterations() * kTreeFolders * kTreeFilesPerFolder);
}

void ScanTreeFindWc(benchmark::State& state)
{
    const std::string command = "find '" + scanTree() + "' -mindepth 1 | wc -l >/dev/null";
    for (auto _ : state)
        runShell(command);
    state.SetItemsProcessed(state.iterations() * kTreeFolders * kTreeFilesPerFolder);
}

} // namespace

BENCHMARK(LockOwnersRestartManager)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LockOwnersHandleSearch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LockOwnersFuser)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LockOwnersLsof)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FreeSpaceGetFreeDiskSpace)->Unit(benchmark::kMicrosecond);
BENCHMARK(FreeSpaceRealpathStatvfs)->Unit(benchmark::kMicrosecond);
BENCHMARK(FreeSpaceDfRealpath)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(DeleteTreeDeleteFolderIfPresent)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(DeleteTreeRmRf)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ScanTreeScanFolders)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ScanTreeFindWc)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    runShell("rm -rf '" + benchDir() + "'");
    return 0;
}
