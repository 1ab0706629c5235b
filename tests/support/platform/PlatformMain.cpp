// The local test platform as one command, for a person trying the setup on this machine:
//   velmar_local_platform [--interactive] <folder> [setup switches...]
// makes a fresh machine root and the package in <folder>, serves the online service's stand-in on
// 127.0.0.1, lets the ordinary user "nobody" elevate the setup through sudo, runs the setup as
// that user under xvfb-run with the switches, prints what the run left and exits with its code.
// With --interactive the setup runs on the person's display ($DISPLAY) instead; the user is let
// onto the display for the run only. Run as root. Ended by Ctrl-C, SIGTERM or SIGHUP, it ends the
// run and leaves no sudo rule and no display access behind, then ends by the same signal.

#include "InstallPlatform.h"

#include <QCoreApplication>
#include <QFile>

#include "helpers/ZipMaker.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What a run leaves on the machine until it ends: the sudo rule and the display access. Undone
// once, by the end of the run or by an ending signal, whichever comes first.
class RunLeftovers {
public:
    explicit RunLeftovers(VelmarTest::FreshMachine& machine)
        : mMachine(machine)
    {
    }
    bool allowSudo()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return !mUndone && mMachine.allowSudo();
    }
    // Lets `entry` ("SI:localuser:<name>") onto the display; false when it could not.
    bool allowOnDisplay(const std::string& entry)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        if (mUndone || VelmarTest::runProgram({"xhost", "+" + entry}) != 0)
            return false;
        mDisplayEntries.push_back(entry);
        return true;
    }
    // Starts the run through `start` (which gives its process group), unless it was undone
    // already; -1 then. An ending signal cannot fall between the start and its record, so the
    // run's first process is ended even before it has become the setup.
    template<typename Start>
    pid_t start(Start start)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        if (mUndone)
            return -1;
        mRun = start();
        return mRun;
    }
    // Ends what is left of the run (when `killRun`), takes the display access back and removes
    // the sudo rule.
    void undo(bool killRun)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        if (killRun) {
            // Its group first, until its first process has ended: a process just forked still
            // carries this program's environment, not the machine's, and only the group finds it.
            if (mRun > 0 && ::kill(-mRun, SIGKILL) == 0) {
                siginfo_t ended {};
                while (::waitid(P_PID, static_cast<id_t>(mRun), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
                }
            }
            mMachine.killRuns();
        }
        for (const std::string& entry : mDisplayEntries)
            VelmarTest::runProgram({"xhost", "-" + entry});
        mDisplayEntries.clear();
        mMachine.removeSudo();
        mUndone = true;
    }

private:
    VelmarTest::FreshMachine& mMachine;
    std::mutex mMutex;
    std::vector<std::string> mDisplayEntries;
    bool mUndone = false;
    pid_t mRun = -1;
};

int gSignalPipe[2] = {-1, -1};

void onEndingSignal(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    if (::write(gSignalPipe[1], &number, 1) != 1)
        ::_exit(128 + signal);
}

// From here on SIGINT, SIGTERM and SIGHUP undo the run's leftovers on a thread of their own, then
// end the program by the same signal. Programs started later get the default actions back.
bool undoOnEndingSignals(RunLeftovers& leftovers)
{
    if (::pipe2(gSignalPipe, O_CLOEXEC) != 0)
        return false;
    std::thread([&leftovers] {
        unsigned char number = 0;
        while (::read(gSignalPipe[0], &number, 1) != 1) {
        }
        leftovers.undo(true);
        std::signal(number, SIG_DFL);
        ::raise(number);
        ::_exit(128 + number);
    }).detach();
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int first = 1;
    const bool interactive = argc > 1 && std::string(argv[1]) == "--interactive";
    if (interactive)
        ++first;
    if (argc <= first) {
        std::cerr << "usage: velmar_local_platform [--interactive] <folder> [setup switches...]\n";
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (interactive && (!display || !*display)) {
        std::cerr << "--interactive needs a display (DISPLAY is not set)\n";
        return 2;
    }
    const std::string folder = argv[first];
    QStringList switches;
    for (int i = first + 1; i < argc; ++i)
        switches << QString::fromLocal8Bit(argv[i]);

    VelmarTest::LocalPlatform platform;
    if (!platform.isListening()) {
        std::cerr << "the platform cannot listen on 127.0.0.1\n";
        return 2;
    }
    VelmarTest::PlatformRelease release = platform.release();
    release.version = VelmarTest::builtSetupVersion();
    release.packagePath = QString::fromStdString(VelmarTest::buildPackage(folder + "/package"));
    if (release.packagePath.isEmpty())
        return 2;
    platform.setRelease(release);
    VelmarTest::FreshMachine machine(folder, platform);
    RunLeftovers leftovers(machine);
    if (!machine.ready() || !undoOnEndingSignals(leftovers) || !leftovers.allowSudo()) {
        std::cerr << "cannot prepare the machine in " << folder << "\n";
        return 2;
    }
    // The user may use the display for an interactive run only; root's elevated copy shows no
    // window and takes no display from the user.
    if (interactive)
        for (const std::string& entry : {"SI:localuser:" + machine.user()})
            if (!leftovers.allowOnDisplay(entry)) {
                std::cerr << "cannot let " << entry << " onto the display " << display << "\n";
                leftovers.undo(false);
                return 2;
            }
    std::cout << "Platform: http://127.0.0.1:" << platform.port() << "/ serving version "
              << release.version.toStdString() << "\nMachine root: " << machine.root() << "\n"
              << "Running as " << machine.user() << ": " << machine.setupProgram() << " "
              << switches.join(QLatin1Char(' ')).toStdString() << "\n"
              << std::flush;

    const pid_t run = leftovers.start([&] {
        return interactive ? machine.startSetupOnDisplay(switches, display) : machine.startSetup(switches);
    });
    const int code = VelmarTest::FreshMachine::waitForSetup(run, interactive ? 3600000 : 600000);
    leftovers.undo(false);

    const std::string clientLine = machine.clientRecordLine();
    std::cout << "Exit code: " << code << "\n"
              << "Install folder: " << machine.installFolder() << "\n"
              << "Setup log: " << machine.userLogPath() << "\n"
              << "Elevated setup log: " << machine.elevatedLogPath() << "\n"
              << "Client started: " << (clientLine.empty() ? std::string("(not started)") : clientLine) << "\n"
              << "Requests: " << platform.requests().size() << " (update queries "
              << platform.requests(VelmarTest::LocalPlatform::Route::Query).size() << ", package "
              << platform.requests(VelmarTest::LocalPlatform::Route::Package).size() << ", licence "
              << platform.requests(VelmarTest::LocalPlatform::Route::Eula).size() << ")\n";
    return code < 0 ? 255 : code;
}
