// The whole silent install beside what a person would do by hand. The local test platform serves,
// from 127.0.0.1, a package of the build's programs (the setup, the service, the client and its
// helpers as recorders) and a client's payload, mostly incompressible (large resource packs,
// libraries) with thousands of small files (interface resources, translations), in two sizes (the
// benchmarks' argument): ~210 MB in ~3,100 files, and ~1 GiB in ~20,000 files, a real client's
// size. Each run makes a fresh machine root with the platform's sudo rule, then:
//   BM_SilentInstall: the ordinary user runs the setup with /Silent on an X server started
//     beforehand (a desktop's display); it downloads, unpacks and checks the package, elevates
//     through sudo, copies, registers, installs the dependencies and the service, then starts the
//     client. Timed until the setup has exited.
//   BM_CurlUnzipCopy: `curl -s -o` of the same package into the user's downloads, `unzip -q` into
//     a staging folder and `cp -a` into a folder beside the install folder, all in the same root.
// The ratios of the two real times, one per size, end the output. The peak resident size of every
// program of each run is printed after it; the setup's copies must stay within kSetupPeakBoundMiB
// at either size (counter setup_peak_MiB). The install's counters are the step times read
// from its two logs (seconds, averaged over the iterations; s_outside_logs: the setup's start
// before its log opens and its end after its last line; s_before_log: the part before) and the CPU
// time of the run's processes; the tools' counters are each tool's time and their CPU time.
//
// Run as root (the platform makes an account's machine and a sudo rule), with xvfb, sudo, curl and
// unzip installed (scripts/install-deps.sh). Medians: --benchmark_repetitions=3. With
// VELMAR_BENCH_LOGS=<folder> the last install's two logs are kept there.

#include "bench/support/ClientPayload.h"
#include "bench/support/ProcessTreePeaks.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "helpers/ZipMaker.h"
#include "support/platform/InstallPlatform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using VelmarBench::addPayload;
using VelmarBench::kMiB;
using VelmarBench::kShapes;

std::unique_ptr<VelmarTest::LocalPlatform> gPlatform;
std::string gFolder;

struct Package {
    std::string path;
    int64_t bytes = 0;
    size_t files = 0;
};

// The package of `shape` (index into kShapes), built on first use and kept for the run.
const Package& package(size_t shape)
{
    static std::map<size_t, Package> built;
    auto known = built.find(shape);
    if (known != built.end())
        return known->second;
    VelmarTest::PackageOptions options;
    options.addFiles = [shape](const std::string& tree) { return addPayload(tree, kShapes[shape]); };
    const std::string folder = gFolder + "/package-" + kShapes[shape].name;
    Package made;
    made.path = VelmarTest::buildPackage(folder, options);
    if (!made.path.empty()) {
        made.bytes = QFile(QString::fromStdString(made.path)).size();
        made.files = VelmarTest::packageEntries(made.path).size();
        std::fprintf(stderr, "package %s: %.1f MiB, %zu files\n", kShapes[shape].name,
                     static_cast<double>(made.bytes) / kMiB, made.files);
    }
    QDir(QString::fromStdString(folder + "/tree")).removeRecursively();
    return built[shape] = made;
}

// Serves the package of the benchmark's size; false (and the benchmark skipped) when it cannot be made.
bool servePackage(benchmark::State& state)
{
    const Package& made = package(static_cast<size_t>(state.range(0)));
    if (made.path.empty()) {
        state.SkipWithError("the package could not be made");
        return false;
    }
    VelmarTest::PlatformRelease release = gPlatform->release();
    release.version = VelmarTest::PackageOptions().version;
    release.packagePath = QString::fromStdString(made.path);
    gPlatform->setRelease(release);
    state.SetLabel(kShapes[state.range(0)].name);
    state.counters["package_MiB"] = static_cast<double>(made.bytes) / kMiB;
    state.counters["files"] = static_cast<double>(made.files);
    return true;
}

// The setup's copies hold only bounded buffers, whatever the package's size.
constexpr int64_t kSetupPeakBoundMiB = 256;

// Prints every process's peak resident size of the last run and returns the largest of a setup copy.
double reportPeaks(const char* what, const benchmark::State& state, const VelmarBench::ProcessTreePeaks& peaks)
{
    std::fprintf(stderr, "peak resident size of each program of the %s at %s (sampled every 10 ms):\n%s", what,
                 kShapes[state.range(0)].name, peaks.summary().c_str());
    return static_cast<double>(peaks.largest("VelmarThinSetup")) / 1024.0;
}

// ---- the logs ----

struct LogLine {
    QDateTime when;
    QString text;
};

std::vector<LogLine> readLog(const std::string& path)
{
    std::vector<LogLine> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // "<index> [yyyy-MM-dd HH:mm:ss.zzz] <level> <function> <thread> <message>"
        const size_t open = line.find('[');
        const size_t close = line.find(']', open);
        if (open == std::string::npos || close == std::string::npos || close - open != 24)
            continue;
        const QDateTime when = QDateTime::fromString(QString::fromStdString(line.substr(open + 1, 23)),
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (when.isValid())
            lines.push_back({when, QString::fromStdString(line.substr(close + 1)).trimmed()});
    }
    return lines;
}

// The time of the last line that holds `text` (ends with it when `atEnd`); invalid when none.
QDateTime lastLine(const std::vector<LogLine>& log, const QString& text, bool atEnd = false)
{
    for (auto line = log.rbegin(); line != log.rend(); ++line)
        if (atEnd ? line->text.endsWith(text) : line->text.contains(text))
            return line->when;
    return {};
}

QString enteredState(const char* state)
{
    return QStringLiteral("to ThinSetup controller state ") + QLatin1String(state);
}

// The step names, in the order of the run.
const char* const kSteps[] = {"start",  "download", "unpack",       "crc_manifest", "elevation", "copy",
                              "registry_shortcuts", "dependencies", "service", "finish", "launch"};

// Each step's seconds, from the user's log and the elevated copy's (whose last run is the install's).
// start: to the download (temp folders, the update query); crc_manifest: the manifest and the check
// of the staged files against the CRC map; elevation: sudo and the elevated copy's start up to its
// copy; finish: the elevated copy's end, autostart and post-install up to the client's launch.
std::map<std::string, double> stepSeconds(const std::string& userLogPath, const std::string& elevatedLogPath)
{
    const std::vector<LogLine> user = readLog(userLogPath);
    const std::vector<LogLine> elevated = readLog(elevatedLogPath);
    std::map<std::string, double> steps;
    if (user.empty() || elevated.empty())
        return steps;
    const QDateTime marks[] = {
        user.front().when,
        lastLine(user, enteredState("kDownloadUpdateContent"), true),
        lastLine(user, enteredState("kUnpackUpdateContent"), true),
        lastLine(user, QStringLiteral("Unpacking staged update:")), // the worker's end
        lastLine(user, enteredState("kLaunchAndWaitForElevatedInstance"), true),
        lastLine(elevated, enteredState("kCopyUpdateData"), true),
        lastLine(elevated, enteredState("kRegisterClientInstall"), true),
        lastLine(elevated, enteredState("kInstallDependencies"), true),
        lastLine(elevated, QStringLiteral("Installing Client Service.")),
        lastLine(elevated, enteredState("kCompleted"), true),
        lastLine(user, QStringLiteral("Launching Velmar from:")),
        lastLine(user, QStringLiteral("Exit Thin Setup.")),
    };
    static_assert(sizeof marks / sizeof *marks == sizeof kSteps / sizeof *kSteps + 1, "a mark for each step's ends");
    for (size_t i = 0; i + 1 < sizeof marks / sizeof *marks; ++i)
        if (marks[i].isValid() && marks[i + 1].isValid())
            steps[kSteps[i]] = static_cast<double>(marks[i].msecsTo(marks[i + 1])) / 1000.0;
    return steps;
}

double childCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// An Xvfb of the bench's own on a free display, ended with the object.
struct XServer {
    XServer() { pid = VelmarTest::startXServer(display); }
    ~XServer()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    pid_t pid = -1;
    std::string display;
};

// ---- the benchmarks ----

void BM_SilentInstall(benchmark::State& state)
{
    if (!servePackage(state))
        return;
    std::map<std::string, double> steps;
    double cpu = 0;
    double setupPeakMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto machine = std::make_unique<VelmarTest::FreshMachine>(gFolder + "/install", *gPlatform);
        if (!machine->ready() || !machine->allowSudo()) {
            state.SkipWithError("cannot prepare the machine (root, the account nobody and visudo are needed)");
            return;
        }
        const double cpuBefore = childCpuSeconds();
        int code = -1;
        double wall = 0;
        QDateTime startedAt;
        {
            // A person's desktop has its display already: the X server starts untimed.
            const XServer display;
            if (display.pid < 0) {
                state.SkipWithError("Xvfb did not start");
                return;
            }
            VelmarBench::ProcessTreePeaks peaks({display.pid});
            state.ResumeTiming();
            const auto started = std::chrono::steady_clock::now();
            startedAt = QDateTime::currentDateTime();
            code = VelmarTest::FreshMachine::waitForSetup(
                machine->startSetupOnDisplay({QStringLiteral("/Silent")}, display.display), 900000);
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            state.PauseTiming();
            cpu += childCpuSeconds() - cpuBefore; // before the X server ends
            peaks.stop();
            setupPeakMiB = std::max(setupPeakMiB, reportPeaks("install", state, peaks));
        }
        VelmarBench::ProcessTreePeaks::reapOrphans();
        machine->removeSudo();
        if (code != 0) {
            std::fprintf(stderr, "the install ended with %d\n--- setup log:\n%s\n--- elevated log:\n%s\n", code,
                         fileText(machine->userLogPath()).c_str(), fileText(machine->elevatedLogPath()).c_str());
            state.SkipWithError("the install failed");
            return;
        }
        if (machine->clientRecordLine().empty()) {
            state.SkipWithError("the client did not start");
            return;
        }
        double logged = 0;
        for (const auto& [step, seconds] : stepSeconds(machine->userLogPath(), machine->elevatedLogPath())) {
            steps[step] += seconds;
            logged += seconds;
        }
        // The X server's start, the setup's own start before its log opens, and its end after
        // its last line until every process of the run has ended.
        steps["outside_logs"] += wall - logged;
        // Of that, before the user's log opens (the rest is the run's end after its last line).
        const std::vector<LogLine> userLog = readLog(machine->userLogPath());
        if (!userLog.empty())
            steps["before_log"] += static_cast<double>(startedAt.msecsTo(userLog.front().when)) / 1000.0;
        // The last run's logs, for a closer look.
        if (const char* keep = std::getenv("VELMAR_BENCH_LOGS")) {
            QDir().mkpath(QString::fromLocal8Bit(keep));
            for (const std::string& log : {machine->userLogPath(), machine->elevatedLogPath()}) {
                const QString to = QString::fromLocal8Bit(keep) + QLatin1Char('/') + QFileInfo(QString::fromStdString(log)).fileName();
                QFile::remove(to);
                QFile::copy(QString::fromStdString(log), to);
            }
        }
        machine.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    for (const char* step : kSteps)
        state.counters[std::string("s_") + step] = steps.count(step) ? steps[step] / n : -1;
    state.counters["s_outside_logs"] = steps["outside_logs"] / n;
    state.counters["s_before_log"] = steps["before_log"] / n;
    state.counters["cpu_s"] = cpu / n;
    state.counters["setup_peak_MiB"] = setupPeakMiB;
    std::fprintf(stderr, "largest setup copy at %s: %.1f MiB, bound %lld MiB: %s\n", kShapes[state.range(0)].name,
                 setupPeakMiB, static_cast<long long>(kSetupPeakBoundMiB),
                 setupPeakMiB <= static_cast<double>(kSetupPeakBoundMiB) ? "holds" : "EXCEEDED");
}

void BM_CurlUnzipCopy(benchmark::State& state)
{
    for (const char* tool : {"curl", "unzip", "cp"})
        if (!VelmarTest::haveProgram(tool)) {
            state.SkipWithError("curl, unzip or cp is not installed");
            return;
        }
    if (!servePackage(state))
        return;
    double cpu = 0;
    double toolSeconds[3] = {0, 0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        // The same kind of root as the install's, with the same folders.
        VelmarTest::FreshMachine machine(gFolder + "/tools", *gPlatform);
        if (!machine.ready()) {
            state.SkipWithError("cannot prepare the machine");
            return;
        }
        const std::string zip = machine.at("C/Users/" + machine.user() + "/Downloads/VelmarSetup.zip");
        const std::string staged = machine.at("C/ProgramData/Velmar/Staged");
        const std::string install = machine.at("C/Program Files (x86)/VelmarByHand");
        QDir().mkpath(QString::fromStdString(machine.at("C/Users/" + machine.user() + "/Downloads")));
        QDir().mkpath(QString::fromStdString(machine.at("C/ProgramData/Velmar")));
        const std::string url = gPlatform->packageUrl().toStdString();
        const double cpuBefore = childCpuSeconds();
        const std::vector<std::vector<std::string>> commands = {{"curl", "-s", "--noproxy", "*", "-o", zip, url},
                                                                {"unzip", "-q", "-o", zip, "-d", staged},
                                                                {"cp", "-a", staged + "/.", install}};
        bool ok = true;
        VelmarBench::ProcessTreePeaks peaks;
        state.ResumeTiming();
        for (size_t i = 0; ok && i < commands.size(); ++i) {
            const auto started = std::chrono::steady_clock::now();
            ok = VelmarTest::runProgram(commands[i]) == 0;
            toolSeconds[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
        state.PauseTiming();
        cpu += childCpuSeconds() - cpuBefore;
        peaks.stop();
        reportPeaks("manual steps", state, peaks);
        if (!ok) {
            state.SkipWithError("curl, unzip or cp failed");
            return;
        }
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cpu / n;
    state.counters["s_curl"] = toolSeconds[0] / n;
    state.counters["s_unzip"] = toolSeconds[1] / n;
    state.counters["s_cp"] = toolSeconds[2] / n;
}

// The argument picks the package (kShapes): 0 the ~200 MiB one, 1 the ~1 GiB one of ~20,000 files.
BENCHMARK(BM_SilentInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(0)->Arg(1);
BENCHMARK(BM_CurlUnzipCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_silent_install makes a machine root and a sudo rule: run it as root\n");
        return 2;
    }
    for (const char* program : {"xvfb-run", "Xvfb", "sudo", "visudo"})
        if (!VelmarTest::haveProgram(program)) {
            std::fprintf(stderr, "%s is not installed (scripts/install-deps.sh)\n", program);
            return 2;
        }
    gFolder = VelmarTest::makeSharedTempDir();
    gPlatform = std::make_unique<VelmarTest::LocalPlatform>();
    if (gFolder.empty() || !gPlatform->isListening()) {
        std::fprintf(stderr, "no folder, or the platform cannot listen on 127.0.0.1\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_SilentInstall/0/iterations:1/real_time", "BM_CurlUnzipCopy/0/iterations:1/real_time",
         "silent install / curl + unzip + cp -a at 200 MiB"},
        {"BM_SilentInstall/1/iterations:1/real_time", "BM_CurlUnzipCopy/1/iterations:1/real_time",
         "silent install / curl + unzip + cp -a at 1 GiB"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    gPlatform.reset();
    QDir(QString::fromStdString(gFolder)).removeRecursively();
    return 0;
}
