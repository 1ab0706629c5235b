// Test main for widgets on a real X server (the display in DISPLAY, as xvfb-run gives): windows
// get native ids, pixels come back from the server and input travels through it. The web engine
// needs the shared OpenGL context requested before the application exists.
#include "helpers/CaseRunner.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as ctest does to find them) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (const int status = VelmarTest::runEachCaseInItsOwnProcess(argc, argv); status >= 0)
        return status;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "This test needs an X server: run it under xvfb-run -a (DISPLAY is not set).\n");
        return 2;
    }
    // The build's default platform for tests is offscreen; these tests are about the real one.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return VelmarTest::runAllTests();
}
