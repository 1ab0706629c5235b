#include "oslayer/ChildProcess.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Utf.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace oslayer;

namespace {

// Starts /bin/sh with `script` as its -c text, its output through a pipe, as a debuggee.
struct Child {
    explicit Child(const std::string& script, DWORD flags = DEBUG_ONLY_THIS_PROCESS, const std::string& folder = {},
                   const std::u16string& more = {})
    {
        EXPECT_TRUE(CreatePipe(outputRead, outputWrite, true));
        STARTUPINFOW startup;
        startup.useStdHandles = true;
        startup.hStdOutput = outputWrite.get();
        startup.hStdError = outputWrite.get();
        started = CreateProcessW(u"/bin/sh", u"sh -c \"" + Utf8ToUtf16(script) + u"\"" + more, true, flags, nullptr,
                                 Utf8ToUtf16(folder), startup, info);
        outputWrite.reset();
    }

    std::string output()
    {
        std::string text;
        char buffer[256];
        DWORD read = 0;
        while (ReadFile(outputRead.get(), buffer, sizeof buffer, &read) && read > 0)
            text.append(buffer, read);
        return text;
    }

    UniqueFd outputRead, outputWrite;
    PROCESS_INFORMATION info;
    bool started = false;
};

DEBUG_EVENT nextEvent()
{
    DEBUG_EVENT event;
    EXPECT_TRUE(WaitForDebugEvent(event, 10000));
    return event;
}

} // namespace

TEST(ChildProcess, CommandLinesSplitAsTheRunTimeLibrarySplitsThem)
{
    struct Case {
        std::u16string line;
        std::vector<std::u16string> words;
    };
    const Case cases[] = {
        {u" -f -e \"C:\\a b\\x.elf\" 0x0000abcd", {u"", u"-f", u"-e", u"C:\\a b\\x.elf", u"0x0000abcd"}},
        {u"\"C:\\Program Files\\t.exe\" a", {u"C:\\Program Files\\t.exe", u"a"}},
        {u"t a\\\\\\\"b", {u"t", u"a\\\"b"}},       // 2n+1 backslashes: n and a quote
        {u"t \"a\\\\\" b", {u"t", u"a\\", u"b"}},   // 2n backslashes: n, the quote closes
        {u"t a\\b\\\\c", {u"t", u"a\\b\\\\c"}},     // backslashes before no quote stay
        {u"t \"a\"\"b\"", {u"t", u"a\"b"}},         // "" inside quotes
        {u"t\t\"\"  x", {u"t", u"", u"x"}},         // an empty quoted word counts
        {u"\"a b\"c d", {u"a bc", u"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.line));
        EXPECT_EQ(SplitCommandLine(c.line), c.words);
    }
}

TEST(ChildProcess, ArgumentsOutputAndWorkingFolder)
{
    const std::string folder = VelmarTest::makeTempDir("child");
    // sh's $0 and $1 come after its -c text: "a" and "b c".
    Child child("printf '%s|' \\\"$0\\\" \\\"$@\\\"; pwd -P", DEBUG_ONLY_THIS_PROCESS, folder, u" a \"b c\"");
    ASSERT_TRUE(child.started);
    const DEBUG_EVENT end = nextEvent();
    EXPECT_EQ(end.dwDebugEventCode, EXIT_PROCESS_DEBUG_EVENT);
    EXPECT_EQ(end.dwExitCode, 0u);
    char* real = ::realpath(folder.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(child.output(), "a|b c|" + std::string(real) + "\n");
    std::free(real);
}

TEST(ChildProcess, DebugEventsOfAnEndAndOfADeathBySignal)
{
    {
        Child child("exit 7");
        ASSERT_TRUE(child.started);
        const DEBUG_EVENT end = nextEvent();
        EXPECT_EQ(end.dwDebugEventCode, EXIT_PROCESS_DEBUG_EVENT);
        EXPECT_EQ(end.dwExitCode, 7u);
        EXPECT_EQ(end.dwProcessId, child.info.dwProcessId);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, code));
        EXPECT_EQ(code, 7u);
    }
    {
        Child child("kill -SEGV $$");
        ASSERT_TRUE(child.started);
        const DEBUG_EVENT crash = nextEvent();
        EXPECT_EQ(crash.dwDebugEventCode, EXCEPTION_DEBUG_EVENT);
        EXPECT_EQ(crash.dwFirstChance, 0u);
        EXPECT_EQ(crash.ExceptionRecord.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
        const DEBUG_EVENT end = nextEvent();
        EXPECT_EQ(end.dwDebugEventCode, EXIT_PROCESS_DEBUG_EVENT);
        EXPECT_EQ(end.dwExitCode, EXCEPTION_ACCESS_VIOLATION);
    }
    // Nothing is left to report, and a child started without a debug flag reports nothing.
    Child plain("exit 0", 0);
    ASSERT_TRUE(plain.started);
    DEBUG_EVENT event;
    EXPECT_FALSE(WaitForDebugEvent(event, 0));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
}

TEST(ChildProcess, TerminatedChildReportsTheCodeGiven)
{
    Child child("echo started; exec sleep 60");
    ASSERT_TRUE(child.started);
    // Its first line shows that it runs; nothing more is waiting in the pipe.
    char line[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(child.outputRead.get(), line, 8, &read));
    EXPECT_EQ(std::string(line, read), "started\n");
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.info.hProcess, code));
    EXPECT_EQ(code, STILL_ACTIVE);
    DWORD available = 99;
    ASSERT_TRUE(PeekNamedPipe(child.outputRead.get(), &available));
    EXPECT_EQ(available, 0u);

    ASSERT_TRUE(TerminateProcess(child.info.hProcess, 0xFFFF));
    ASSERT_TRUE(GetExitCodeProcess(child.info.hProcess, code));
    EXPECT_EQ(code, 0xFFFFu);
    EXPECT_FALSE(TerminateProcess(child.info.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Its end was the debugger's doing: no event of it follows.
    DEBUG_EVENT event;
    EXPECT_FALSE(WaitForDebugEvent(event, 0));
}

TEST(ChildProcess, ProgramsThatCannotStart)
{
    PROCESS_INFORMATION info;
    STARTUPINFOW startup;
    EXPECT_FALSE(CreateProcessW(u"/nonexistent/addr2line", u"x", true, 0, nullptr, u"", startup, info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CreateProcessW(u"sh", u"sh", true, 0, nullptr, u"", startup, info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // An environment block is taken in its Unicode form only.
    EXPECT_FALSE(CreateProcessW(u"/bin/sh", u"sh", true, 0, "A=b\0", u"", startup, info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(info.hProcess.isValid());
}
