// A product program for the service's tests that brings up Qt's platform: it protects itself at
// start as every product program does (unless its first argument is "unprotected", as a program
// that did not would be), then prints "PLATFORM <name>" once Qt has loaded its platform and
// "NAME <name>" with the name the process has (/proc/self/comm). With
// "hold" as its first argument it then writes one byte to descriptor 3 and stays until its
// standard input closes, so that the service can judge it while it runs.
#include "oslayer/CallerEnvironment.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "unprotected") != 0)
        oslayer::ProtectOwnProcess(argv);
    QGuiApplication application(argc, argv);
    std::printf("PLATFORM %s\n", qPrintable(QGuiApplication::platformName()));
    char name[32] = {};
    if (FILE* comm = std::fopen("/proc/self/comm", "r")) {
        if (!std::fgets(name, sizeof name, comm))
            name[0] = 0;
        std::fclose(comm);
    }
    std::printf("NAME %s", name);
    std::fflush(stdout);
    if (std::strcmp(mode, "hold") == 0) {
        (void)!::write(3, "r", 1);
        ::close(3);
        char byte = 0;
        while (::read(0, &byte, 1) > 0) {
        }
    }
    return 0;
}
