// Time to the setup's first window: from the exec of an interactive setup (no switches, a fresh
// machine, as a person starts it) to its window being mapped on the X server, and to that window
// first showing the installer page, beside the floor of this machine: a bare program
// (bench_first_window_floor) that opens one Qt web view on a local file page. Both run as the
// same ordinary user with the same environment on the same X server, started beforehand as a
// person's desktop is, and both moments are read the same way from the X server (FirstWindowWatch):
// the map of the program's first large top-level window, and the first time that window's pixels
// show the page's background (the floor's page has the installer page's colour). Each run has a
// fresh machine root with the platform's update service stand-in on 127.0.0.1 and its sudo rule
// (the setup elevates once at its start, to make its temporary folders), in a loopback of the
// bench's own. A run ends once its window shows the page: every process of the run is killed.
//
//   BM_SetupWindowMapped / BM_FloorWindowMapped: exec to the window mapped.
//   BM_SetupFirstPaint / BM_FloorFirstPaint:     exec to the page first shown.
// The ratios of each pair end the output (goal: at most 1.3). Each benchmark also counts the
// other moment (mapped_ms, painted_ms). Medians of 5 runs unless --benchmark_repetitions is given;
// one untimed run of each program warms the caches first. With VELMAR_BENCH_LOGS=<folder> the last
// setup run's log is kept there, and each setup run's start and moments are printed.
//
// Run as root (the platform makes an account's machine, a sudo rule and a network namespace), with
// Xvfb, sudo and the X DAMAGE client library installed (scripts/install-deps.sh).

#include "bench/support/RealTimeRatioReporter.h"
#include "bench/thinsetup_window/FirstWindowWatch.h"
#include "helpers/ChildProcess.h"
#include "helpers/PrivateLoopback.h"
#include "helpers/TestEnvironment.h"
#include "support/platform/InstallPlatform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using VelmarBench::FirstWindowWatch;

// The installer page's background, which it paints first; the floor's page has it too.
constexpr uint32_t kPageColour = 0x1b2838;
// A run that shows no page by then has failed (a hang, not a slow start).
constexpr auto kRunBound = std::chrono::seconds(120);

std::unique_ptr<VelmarTest::LocalPlatform> gPlatform;
std::unique_ptr<FirstWindowWatch> gWatch;
std::string gFolder;
std::string gDisplay;
std::string gFloorProgram;
std::string gFloorPage;

enum class Program { Setup, Floor };
enum class Moment { Mapped, Painted };

struct RunTimes {
    double mapped = 0;
    double painted = 0;
    std::string failure; // empty when the page was shown
};

// One run of `program` on a fresh machine, ended once its window shows the page.
RunTimes runOnce(Program program)
{
    RunTimes times;
    VelmarTest::FreshMachine machine(gFolder + "/run", *gPlatform);
    if (!machine.ready() || (program == Program::Setup && !machine.allowSudo())) {
        times.failure = "cannot prepare the machine (root, the account nobody and visudo are needed)";
        return times;
    }
    gWatch->reset();
    std::vector<std::string> argv = {machine.setupProgram()};
    if (program == Program::Floor)
        argv = {gFloorProgram, gFloorPage};
    const QDateTime startedAt = QDateTime::currentDateTime();
    const auto started = FirstWindowWatch::Clock::now();
    const pid_t child = machine.startAsUser(argv, gDisplay);
    if (child < 0) {
        times.failure = "the program did not start";
        return times;
    }
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    const FirstWindowWatch::Moments moments = gWatch->watch(started + kRunBound, ended);
    machine.killRuns();
    ::waitpid(child, nullptr, 0);
    if (ended >= 0)
        ::close(ended);
    machine.removeSudo();
    if (!moments.hasMapped || !moments.hasPainted) {
        times.failure = !moments.hasMapped ? "no window was mapped" : "the window never showed the page";
        return times;
    }
    times.mapped = std::chrono::duration<double>(moments.mapped - started).count();
    times.painted = std::chrono::duration<double>(moments.painted - started).count();
    if (const char* keep = std::getenv("VELMAR_BENCH_LOGS"); keep && program == Program::Setup) {
        // The last run's log beside its start, for a look at the start's steps.
        const QString to = QString::fromLocal8Bit(keep) + QStringLiteral("/ThinSetup_Log.txt");
        QDir().mkpath(QString::fromLocal8Bit(keep));
        QFile::remove(to);
        QFile::copy(QString::fromStdString(machine.userLogPath()), to);
        std::fprintf(stderr, "setup started %s, window mapped after %.0f ms, page shown after %.0f ms\n",
                     startedAt.toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8().constData(), 1000 * times.mapped,
                     1000 * times.painted);
    }
    return times;
}

void BM_FirstWindow(benchmark::State& state, Program program, Moment moment)
{
    double mapped = 0;
    double painted = 0;
    for (auto _ : state) {
        const RunTimes times = runOnce(program);
        if (!times.failure.empty()) {
            state.SkipWithError(times.failure.c_str());
            break;
        }
        state.SetIterationTime(moment == Moment::Mapped ? times.mapped : times.painted);
        mapped += times.mapped;
        painted += times.painted;
    }
    const double n = static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["mapped_ms"] = 1000 * mapped / n;
    state.counters["painted_ms"] = 1000 * painted / n;
}

// The floor's program and page, in a folder of root's that the user may read.
bool prepareFloor()
{
    const QString folder = QString::fromStdString(gFolder + "/floor");
    if (!QDir().mkpath(folder))
        return false;
    gFloorProgram = (folder + QStringLiteral("/bench_first_window_floor")).toStdString();
    gFloorPage = (folder + QStringLiteral("/page.html")).toStdString();
    if (!QFile::copy(QStringLiteral(VELMAR_WINDOW_FLOOR), QString::fromStdString(gFloorProgram)))
        return false;
    QFile page(QString::fromStdString(gFloorPage));
    if (!page.open(QIODevice::WriteOnly))
        return false;
    page.write(QByteArrayLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Floor</title></head>"
                                 "<body style='margin:0;background:#1b2838;color:#fff;font:14px sans-serif'>"
                                 "<p>Velmar</p></body></html>"));
    page.close();
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto runnable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return QFile::setPermissions(QString::fromStdString(gFloorProgram), runnable)
        && QFile::setPermissions(QString::fromStdString(gFloorPage), readable)
        && QFile::setPermissions(folder, runnable);
}

} // namespace

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_thinsetup_window makes a machine root, a sudo rule and a network namespace: run it as root\n");
        return 2;
    }
    // First, before any thread: the setup's local servers take their fixed ports in a loopback of
    // the bench's own.
    if (!VelmarTest::enterPrivateLoopback()) {
        std::fprintf(stderr, "cannot make a network namespace\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    for (const char* program : {"Xvfb", "sudo", "visudo"})
        if (!VelmarTest::haveProgram(program)) {
            std::fprintf(stderr, "%s is not installed (scripts/install-deps.sh)\n", program);
            return 2;
        }
    gFolder = VelmarTest::makeSharedTempDir();
    // The X server before any machine root names itself in this process's environment: the end
    // of each run kills every process whose environment names its root.
    const pid_t xServer = gFolder.empty() ? -1 : VelmarTest::startXServer(gDisplay);
    if (xServer < 0) {
        std::fprintf(stderr, "no folder, or Xvfb did not start\n");
        return 2;
    }
    gWatch = std::make_unique<FirstWindowWatch>(gDisplay, kPageColour);
    gPlatform = std::make_unique<VelmarTest::LocalPlatform>();
    int code = 0;
    if (!gWatch->ready() || !gPlatform->isListening() || !prepareFloor()) {
        std::fprintf(stderr, "the X server has no DAMAGE extension, the platform cannot listen, or the floor cannot be placed\n");
        code = 2;
    }
    for (const Program program : {Program::Setup, Program::Floor}) {
        const RunTimes warm = code == 0 ? runOnce(program) : RunTimes();
        if (code == 0 && !warm.failure.empty()) {
            std::fprintf(stderr, "the %s's warm-up run failed: %s\n", program == Program::Setup ? "setup" : "floor",
                         warm.failure.c_str());
            code = 1;
        }
    }
    if (code == 0) {
        std::vector<char*> arguments(argv, argv + argc);
        bool repetitionsGiven = false;
        for (int i = 1; i < argc; ++i)
            repetitionsGiven = repetitionsGiven || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        char repetitions[] = "--benchmark_repetitions=5";
        char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
        if (!repetitionsGiven) {
            arguments.push_back(repetitions);
            arguments.push_back(aggregatesOnly);
        }
        int count = static_cast<int>(arguments.size());
        benchmark::Initialize(&count, arguments.data());
        const struct {
            const char* name;
            Program program;
            Moment moment;
        } benches[] = {
            {"BM_SetupWindowMapped", Program::Setup, Moment::Mapped},
            {"BM_FloorWindowMapped", Program::Floor, Moment::Mapped},
            {"BM_SetupFirstPaint", Program::Setup, Moment::Painted},
            {"BM_FloorFirstPaint", Program::Floor, Moment::Painted},
        };
        for (const auto& bench : benches)
            benchmark::RegisterBenchmark(bench.name, BM_FirstWindow, bench.program, bench.moment)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->UseManualTime();
        VelmarBench::RealTimeRatioReporter reporter({
            {"BM_SetupWindowMapped/iterations:1/manual_time", "BM_FloorWindowMapped/iterations:1/manual_time",
             "setup / bare web view program, exec to window mapped"},
            {"BM_SetupFirstPaint/iterations:1/manual_time", "BM_FloorFirstPaint/iterations:1/manual_time",
             "setup / bare web view program, exec to page shown"},
        });
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    gPlatform.reset();
    gWatch.reset();
    ::kill(xServer, SIGTERM);
    ::waitpid(xServer, nullptr, 0);
    QDir(QString::fromStdString(gFolder)).removeRecursively();
    return code;
}
