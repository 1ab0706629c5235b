#pragma once
// What the killed-run cases share: the run started in the background, the points found in the
// logs, and the state a rerun must leave.

#include "thinsetup/e2e/EndToEndSupport.h"

#include "oslayer/MachineRoot.h"

#include <QDirIterator>

#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <poll.h>
#include <unistd.h>

namespace EndToEndTest {

// Every file below `folder` whose name marks an unfinished write: "*.part", "*.tmp", "*.tmp.*".
inline std::vector<std::string> temporaryNames(const std::string& folder)
{
    std::vector<std::string> found;
    QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.endsWith(QLatin1String(".part")) || name.endsWith(QLatin1String(".tmp")) ||
            name.contains(QLatin1String(".tmp.")))
            found.push_back(path.toStdString());
    }
    return found;
}

class KilledRun : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        usePackage();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(machine->allowSudo());
    }
    void TearDown() override
    {
        // Nothing of the run outlives the case: neither a run cut short nor what a run started.
        if (machine)
            machine->killRuns();
        if (running.valid())
            running.wait();
        platform.releaseStalled();
        EndToEnd::TearDown();
    }

    // Starts the silent install as the user; the run goes on in the background.
    void startRun()
    {
        runStart = std::chrono::steady_clock::now();
        ::getrusage(RUSAGE_CHILDREN, &childrenAtStart);
        running = std::async(std::launch::async, [this] { return machine->runSetup({QStringLiteral("/Silent")}, kRunTimeoutMs); });
    }
    // Ends every process of the run at once and waits for the run's end. A write cut off by the
    // kill, between its temporary file and the rename, leaves that file: it is noted here.
    void killRun()
    {
        killedCpu += machine->killRuns();
        ASSERT_TRUE(running.valid());
        running.wait();
        running = {};
        for (const std::string& name : temporaryNames(machine->root()))
            leftByKills.insert(name);
    }
    // The same command again, to its end.
    int rerun() { return machine->runSetup({QStringLiteral("/Silent")}, kRunTimeoutMs); }
    // A run killed once its staged data is recorded, a staged file (and with `rewriteCrcMap` the
    // CRC map) changed by another ordinary user, then two reruns (KillUserStepsTest.cpp).
    void changeStagedFileAsAnotherUserThenRerun(bool rewriteCrcMap);

    // Waits until the user's (elevated false) or the elevated copy's log holds `text`: it watches
    // the log's folder, and the machine's C folder until the log exists.
    bool waitForLog(const std::string& text, bool elevated, int timeoutMs = FreshMachine::kRunTimeoutMs) const
    {
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool found = false;
        while (!found) {
            const std::string log = elevated ? machine->elevatedLogPath() : machine->userLogPath();
            const std::string watched = log.empty() ? machine->at("C") : log.substr(0, log.rfind('/'));
            inotify_add_watch(watch, watched.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
            found = !log.empty() && fileText(log).find(text) != std::string::npos;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (found || left.count() <= 0)
                break;
            // The log's folder may appear below a folder not watched yet: look again at least
            // every 200 ms until it is known.
            pollfd entry {watch, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), log.empty() ? 200 : left.count()))) > 0) {
                char events[4096];
                while (::read(watch, events, sizeof events) > 0) {
                }
            }
        }
        ::close(watch);
        return found;
    }

    // The machine after a complete install by a rerun: the install (files, machine registration,
    // service once, runtimes), no unfinished write of the reruns anywhere (only what a kill cut
    // off may stay), the staged state files readable.
    void expectCompleteAfterRerun()
    {
        expectInstalled();
        std::vector<std::string> unfinished;
        for (const std::string& name : temporaryNames(machine->root()))
            if (!leftByKills.count(name))
                unfinished.push_back(name);
        EXPECT_EQ(unfinished, std::vector<std::string>());
        QDirIterator it(QString::fromStdString(machine->at("C")), {QStringLiteral("stagedupdate.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const std::string manifest = fileText(it.next().toStdString());
            EXPECT_NE(manifest.find(platform.release().version.toStdString()), std::string::npos) << manifest;
        }
    }

    // A silent rerun ends with 0: the install is complete, the autostart entry is there and the
    // client started once, told the release's version.
    void expectTheRerunCompletes()
    {
        EXPECT_EQ(rerun(), 0) << logs(*machine);
        expectCompleteAfterRerun();
        EXPECT_TRUE(hasAutostart());
        // The client is started on its own: the setup may end before the client has recorded.
        ASSERT_TRUE(machine->clientRecorder().waitForRuns(1, kRunTimeoutMs));
        const std::vector<RecorderRun> runs = machine->clientRecorder().runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].args.back(), "/Installed:" + platform.release().version.toStdString());
    }

    bool hasAutostart() const
    {
        return fileText(machine->at("registry/HKCU-" + machine->user() + ".reg")).find("\"Mirrek\"") !=
               std::string::npos;
    }

    // Wall time since startRun and the CPU time of the runs since (those that ended and those
    // that were killed), for the report.
    void reportCost() const
    {
        rusage children {};
        ::getrusage(RUSAGE_CHILDREN, &children);
        const auto seconds = [](const rusage& r) {
            return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
        std::printf("[ cost     ] runs: wall %.1f s, CPU %.1f s (killed run %.1f s)\n", wall,
                    seconds(children) - seconds(childrenAtStart) + killedCpu, killedCpu);
    }

    static constexpr int kRunTimeoutMs = FreshMachine::kRunTimeoutMs;

    std::future<int> running;
    std::chrono::steady_clock::time_point runStart;
    rusage childrenAtStart {};
    double killedCpu = 0;
    std::set<std::string> leftByKills;
};

} // namespace EndToEndTest
