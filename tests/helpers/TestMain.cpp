// Test main for code that needs a Qt event loop object.
#include "helpers/CaseRunner.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (const int status = VelmarTest::runEachCaseInItsOwnProcess(argc, argv); status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    return VelmarTest::runAllTests();
}
