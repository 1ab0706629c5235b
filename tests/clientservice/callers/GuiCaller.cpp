// A product program for the service's tests that brings up Qt's platform: it protects itself at
// start as every product program does (unless its first argument is "unprotected", as a program
// that did not would be), then prints "PLATFORM <name>" once Qt has loaded its platform.
#include "oslayer/CallerEnvironment.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "unprotected") != 0)
        oslayer::ProtectOwnProcess(argv);
    QGuiApplication application(argc, argv);
    std::printf("PLATFORM %s\n", qPrintable(QGuiApplication::platformName()));
    return 0;
}
