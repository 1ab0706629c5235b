#include "oslayer/ErrorMapping.h"
#include "oslayer/Processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace oslayer;

TEST(CreateProcessAndWait, ExitCodesAndArguments)
{
    struct Case {
        std::vector<std::string> arguments;
        DWORD exitCode;
    };
    const Case cases[] = {
        {{"-c", "exit 0"}, 0},
        {{"-c", "exit 3"}, 3},
        {{"-c", "test \"$0\" = 'a b' && exit 4", "a b"}, 4},
        {{"-c", "kill -TERM $$"}, 128 + 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        DWORD exitCode = 77;
        ASSERT_TRUE(CreateProcessAndWait("/bin/sh", c.arguments, exitCode));
        EXPECT_EQ(exitCode, c.exitCode);
    }
}

TEST(CreateProcessAndWait, ProgramsThatCannotStart)
{
    struct Case {
        const char* path;
        DWORD error;
    };
    const Case cases[] = {
        {"sh", ERROR_INVALID_PARAMETER}, // never looked up on the search path
        {"", ERROR_INVALID_PARAMETER},
        {"/nonexistent/TelemetryBreakpointHandler.exe", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DWORD exitCode = 77;
        EXPECT_FALSE(CreateProcessAndWait(c.path, {}, exitCode));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(exitCode, 77u);
    }
}

TEST(CreateProcessAndWait, ChildInheritsNoHandlesButTheStandardOnes)
{
    const int fd = ::open("/dev/null", O_RDONLY); // inheritable: no close-on-exec
    ASSERT_GE(fd, 3);
    DWORD exitCode = 77;
    ASSERT_TRUE(CreateProcessAndWait("/bin/sh", {"-c", "test -e /proc/self/fd/" + std::to_string(fd)}, exitCode));
    EXPECT_EQ(exitCode, 1u);
    ASSERT_TRUE(CreateProcessAndWait("/bin/sh", {"-c", "test -e /proc/self/fd/2"}, exitCode));
    EXPECT_EQ(exitCode, 0u);
    ::close(fd);
}

TEST(CreateProcessAndWait, AQuietChildWritesOutputAndErrorsToNowhere)
{
    // The shell looks at its own descriptors ($$) from a command substitution.
    const std::string check =
        R"sh([ "$(readlink /proc/$$/fd/1)" = /dev/null ] && [ "$(readlink /proc/$$/fd/2)" = /dev/null ])sh";
    DWORD exitCode = 77;
    ASSERT_TRUE(CreateProcessAndWait("/bin/sh", {"-c", check}, exitCode, true));
    EXPECT_EQ(exitCode, 0u);
}
