// Suites for the test mains' rows: run by the helpers_mains cases with a filter, never by ctest
// directly.

#include <gtest/gtest.h>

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

} // namespace
