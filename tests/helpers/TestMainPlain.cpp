// Test main for code that needs no Qt application object: gtest's own main with the case runner.
#include "helpers/CaseRunner.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (const int status = VelmarTest::runEachCaseInItsOwnProcess(argc, argv); status >= 0)
        return status;
    return VelmarTest::runAllTests();
}
