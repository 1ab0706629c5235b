// The console stand-in: the process's own terminal descriptors, and refusals the Windows way.
#include "oslayer/Console.h"
#include "oslayer/ErrorMapping.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(Console, HandlesAreTheProcessStandardDescriptors)
{
    EXPECT_TRUE(oslayer::AllocConsole());
    const struct {
        oslayer::DWORD which;
        int descriptor;
    } cases[] = {{oslayer::STD_INPUT_HANDLE, oslayer::_fileno(stdin)},
                 {oslayer::STD_OUTPUT_HANDLE, oslayer::_fileno(stdout)},
                 {oslayer::STD_ERROR_HANDLE, oslayer::_fileno(stderr)}};
    for (const auto& c : cases)
        EXPECT_EQ(oslayer::GetStdHandle(c.which), c.descriptor) << c.which;

    oslayer::SetLastError(oslayer::ERROR_SUCCESS);
    EXPECT_EQ(oslayer::GetStdHandle(0), -1);
    EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(oslayer::_fileno(nullptr), -1);
    EXPECT_EQ(oslayer::_dup2(-1, 1000), -1);
}

} // namespace
