// The local test platform as one command, for a person trying the setup on this machine:
//   velmar_local_platform <folder> [setup switches...]
// makes a fresh machine root and the package in <folder>, serves the online service's stand-in on
// 127.0.0.1, lets the ordinary user "nobody" elevate the setup through sudo, runs the setup as
// that user under xvfb-run with the switches, prints what the run left and exits with its code.
// Run as root.

#include "InstallPlatform.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: velmar_local_platform <folder> [setup switches...]\n";
        return 2;
    }
    const std::string folder = argv[1];
    QStringList switches;
    for (int i = 2; i < argc; ++i)
        switches << QString::fromLocal8Bit(argv[i]);

    VelmarTest::LocalPlatform platform;
    if (!platform.isListening()) {
        std::cerr << "the platform cannot listen on 127.0.0.1\n";
        return 2;
    }
    VelmarTest::PlatformRelease release = platform.release();
    release.version = VelmarTest::builtSetupVersion();
    release.packagePath = QString::fromStdString(VelmarTest::buildPackage(folder + "/package"));
    if (release.packagePath.isEmpty())
        return 2;
    platform.setRelease(release);
    VelmarTest::FreshMachine machine(folder, platform);
    if (!machine.ready() || !machine.allowSudo()) {
        std::cerr << "cannot prepare the machine in " << folder << "\n";
        return 2;
    }
    std::cout << "Platform: http://127.0.0.1:" << platform.port() << "/ serving version "
              << release.version.toStdString() << "\nMachine root: " << machine.root() << "\n"
              << "Running as " << machine.user() << ": " << machine.setupProgram() << " "
              << switches.join(QLatin1Char(' ')).toStdString() << "\n"
              << std::flush;

    const int code = machine.runSetup(switches, 600000);
    machine.removeSudo();

    const std::string clientLine = machine.clientRecordLine();
    std::cout << "Exit code: " << code << "\n"
              << "Install folder: " << machine.installFolder() << "\n"
              << "Setup log: " << machine.userLogPath() << "\n"
              << "Elevated setup log: " << machine.elevatedLogPath() << "\n"
              << "Client started: " << (clientLine.empty() ? std::string("(not started)") : clientLine) << "\n"
              << "Requests: " << platform.requests().size() << " (update queries "
              << platform.requests(VelmarTest::LocalPlatform::Route::Query).size() << ", package "
              << platform.requests(VelmarTest::LocalPlatform::Route::Package).size() << ", licence "
              << platform.requests(VelmarTest::LocalPlatform::Route::Eula).size() << ")\n";
    return code < 0 ? 255 : code;
}
