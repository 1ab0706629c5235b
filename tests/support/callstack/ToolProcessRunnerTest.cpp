// The tool runner with real children: small sh scripts that print, stay silent, crash or run on,
// under time-outs of a second or two.

#include "support/callstack/ToolProcessRunner.h"

#include "SymbolFixtures.h"
#include "helpers/ProcessState.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <sys/stat.h>

using Yarro::Callstack::ToolProcessRunner;

namespace {

// A script in a folder of its own, started by its absolute path.
std::string writeTool(const std::string& body)
{
    const std::string path = VelmarTest::makeTempDir("tool") + "/tool.sh";
    SymbolFixtures::writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

struct Outcome {
    int exitCode;
    int state;
    std::string output;
    double seconds;
};

Outcome run(ToolProcessRunner& runner, const std::string& tool, const std::u16string& commandLine = u"tool.sh")
{
    runner.Prepare();
    runner.SetProgramPath(SymbolFixtures::u16(tool));
    runner.SetCommandLine(commandLine);
    const auto start = std::chrono::steady_clock::now();
    const int exitCode = runner.Run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {exitCode, runner.GetState(), runner.Output(), took.count()};
}

} // namespace

// Which time-out ends a run, and what output restarts which one. Each talking child prints every
// 0.2 s, and the time-outs are two seconds: a loaded machine may hold the child or the runner for
// well over a second between two lines without ending a run that talks.
TEST(ToolProcessRunner, TimeoutsAndWhatRestartsThem)
{
    struct Case {
        const char* name;
        const char* body;
        int64_t response, unilateral;
        bool debug;
        int state;
        int exitCode;
    };
    const Case cases[] = {
        // Any output restarts the response time-out: 2.4 s of lines under 2 s.
        {"lines", "for i in $(seq 12); do echo line; sleep 0.2; done; exit 3", 2, 60, true, 1, 3},
        // Only "keepalive" restarts the unilateral one...
        {"keepalive", "for i in $(seq 12); do echo keepalive; sleep 0.2; done", 2, 2, true, 1, 0},
        // ...other output does not: the run ends at 2 s of the child's 5 s.
        {"chatter", "for i in $(seq 25); do echo chatter; sleep 0.2; done", 2, 2, true, 3, 0xFFFF},
        // Silence ends the run at the response time-out.
        {"silence", "exec sleep 30", 2, 60, true, 3, 0xFFFF},
        // A response time-out larger than the unilateral one raises it: 1.5 s of silence passes.
        {"raised", "sleep 1.5; exit 4", 4, 1, true, 1, 4},
        // Without the debug flag the runner polls the exit code.
        {"polled", "echo done; exit 5", 5, 5, false, 1, 5},
        // An unhandled crash is terminated with the runner's own code.
        {"crash", "echo before; kill -SEGV $$", 5, 5, true, 2, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolProcessRunner runner;
        runner.SetResponseTimeout(c.response);
        runner.SetUnilateralTimeout(c.unilateral);
        runner.SetDebug(c.debug);
        const Outcome outcome = run(runner, writeTool(c.body));
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(runner.GetExitCode(), c.exitCode);
        if (c.state == 3) {
            EXPECT_LT(outcome.seconds, 4.5); // ended by the time-out, not by the child
        }
    }
}

TEST(ToolProcessRunner, OutputArgumentsAndWorkingFolder)
{
    const std::string tool = writeTool("printf '%s|' \"$@\"; pwd -P; echo to-stderr >&2");
    ToolProcessRunner runner;
    // The command line is split as the run-time library splits it; its first word names the tool.
    const Outcome outcome = run(runner, tool, u"tool.sh -f -e \"a b\\c.elf\" 0x0000abcd");
    EXPECT_EQ(outcome.state, 1);
    EXPECT_EQ(outcome.exitCode, 0);
    char* folder = ::realpath(tool.substr(0, tool.rfind('/')).c_str(), nullptr);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(outcome.output, "-f|-e|a b\\c.elf|0x0000abcd|" + std::string(folder) + "\nto-stderr\n");
    std::free(folder);
}

// The tool may run for root: of the caller's environment it gets the language alone, and a search
// path of the system's folders.
TEST(ToolProcessRunner, TheToolGetsTheSystemPathAndTheLanguageAlone)
{
    const VelmarTest::ScopedEnvironmentVariable path("PATH", "/tmp/planted:/usr/bin:/bin");
    const VelmarTest::ScopedEnvironmentVariable loader("LD_LIBRARY_PATH", "/tmp/planted");
    const VelmarTest::ScopedEnvironmentVariable other("VELMAR_PLANTED", "planted");
    const VelmarTest::ScopedEnvironmentVariable language("LANG", "C.UTF-8");
    const VelmarTest::ScopedEnvironmentVariable numbers("LC_NUMERIC", "C");
    const VelmarTest::ScopedEnvironmentVariable time("LC_TIME", "/tmp/planted-locale");
    ToolProcessRunner runner;
    runner.SetDebug(false);
    const Outcome outcome = run(runner, "/usr/bin/env", u"env");
    EXPECT_EQ(outcome.exitCode, 0);
    const std::string& lines = outcome.output;
    EXPECT_NE(lines.find("PATH=/usr/bin:/bin\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("LANG=C.UTF-8\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("LC_NUMERIC=C\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("planted"), std::string::npos) << lines;
    std::istringstream stream(lines);
    for (std::string line; std::getline(stream, line);) {
        EXPECT_TRUE(line.rfind("PATH=", 0) == 0 || line.rfind("LANG", 0) == 0 || line.rfind("LC_", 0) == 0)
            << line;
    }
}

TEST(ToolProcessRunner, CancelEndsTheRunAtTheNextPoll)
{
    struct Counter {
        int calls = 0;
    } counter;
    ToolProcessRunner runner;
    runner.SetCancelCallback(
        [](ToolProcessRunner*, void* user) { return ++static_cast<Counter*>(user)->calls >= 2; }, &counter);
    const Outcome outcome = run(runner, writeTool("exec sleep 30"));
    EXPECT_EQ(outcome.state, 4);
    EXPECT_EQ(outcome.exitCode, 0xFFFF);
    EXPECT_EQ(counter.calls, 2);
    EXPECT_LT(outcome.seconds, 5);
}

// 9,000,000 bytes of numbered lines: past 8,000,000 kept bytes the oldest 1,000,000 go.
TEST(ToolProcessRunner, LongOutputDropsItsOldestMegabyte)
{
    ToolProcessRunner runner;
    const Outcome outcome = run(runner, writeTool("seq -w 1 1125000"));
    EXPECT_EQ(outcome.state, 1);
    ASSERT_EQ(outcome.output.size(), 8000000u);
    EXPECT_EQ(outcome.output.substr(0, 8), "0125001\n");
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - 8), "1125000\n");
}

TEST(ToolProcessRunner, MissingProgram)
{
    ToolProcessRunner runner;
    const Outcome outcome = run(runner, VelmarTest::makeTempDir("tool") + "/absent.exe");
    EXPECT_EQ(outcome.exitCode, -1);
    EXPECT_EQ(outcome.state, 0);
    EXPECT_TRUE(outcome.output.empty());
}
