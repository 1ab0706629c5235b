#include "helpers/FreshProcess.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace VelmarTest {

namespace {

constexpr const char* kChildVariable = "VELMAR_TEST_FRESH_PROCESS";

} // namespace

bool inFreshProcess()
{
    const char* value = std::getenv(kChildVariable);
    return value && *value == '1';
}

int runCurrentTestInFreshProcess(std::string* output, const std::string& environment,
                                 const std::string& arguments)
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = std::string(kChildVariable) + "=1 " + environment + " '" + self
        + "' --gtest_filter=" + info->test_suite_name() + "." + info->name() + " " + arguments
        + " 2>&1";
    int exitCode = -1;
    *output = runShell(command, &exitCode);
    return exitCode;
}

bool ranCurrentTestInFreshProcess()
{
    if (inFreshProcess())
        return false;
    std::string output;
    EXPECT_EQ(runCurrentTestInFreshProcess(&output), 0) << output;
    return true;
}

} // namespace VelmarTest
