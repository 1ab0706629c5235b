// Test main for widgets; the build runs them on the offscreen platform.
#include "helpers/CaseRunner.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (const int status = VelmarTest::runEachCaseInItsOwnProcess(argc, argv); status >= 0)
        return status;
    QApplication app(argc, argv);
    return VelmarTest::runAllTests();
}
