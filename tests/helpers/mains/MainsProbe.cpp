// Suites for the test mains' rows: run by the helpers_mains cases with a filter, never by ctest
// directly.

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

class SetUpFails : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(false) << "the suite's set-up refuses"; }
};

TEST_F(SetUpFails, First) {}
TEST_F(SetUpFails, Second) {}

class TearDownFails : public ::testing::Test {
protected:
    static void TearDownTestSuite() { ADD_FAILURE() << "the suite's tear-down refuses"; }
};

TEST_F(TearDownFails, Passes) {}

TEST(Skips, OnPurpose)
{
    GTEST_SKIP() << "skipped by its own choice";
}

TEST(Passes, Plainly) {}

// A case that never ends, with a process of its own that holds the program's output as long as
// it lives.
TEST(Hangs, Forever)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::printf("started %d\n", static_cast<int>(child));
    std::fflush(stdout);
    for (;;)
        pause();
}

} // namespace
