// The setup's helpers that depend on the running program's own path, run from a program that a
// test places where it wants:
//
//   thinsetup_helpers_probe list        prints the hand-off files, "--", then the folders
//   thinsetup_helpers_probe elevate     starts itself elevated (waiting) through the prompt path
//                                       and prints "event <codes>" per telemetry event and
//                                       "result <type> <code> <exit code>"
//   thinsetup_helpers_probe service-launch <n>
//                                       starts itself with "/Elevated /Version:<n>" through the
//                                       privileged service and prints "result <type> <code> <exit code>"
//   thinsetup_helpers_probe service-elevate
//                                       as "elevate", through the privileged service
//   thinsetup_helpers_probe delete <path>
//                                       waits for a line on its standard input, deletes the file
//                                       (deleteFileRobust) and prints "result <type> <code>"
//   thinsetup_helpers_probe exit <n>    exits with <n>
//   thinsetup_helpers_probe /Elevated … writes its arguments, one per line, to "args.txt" in the
//                                       machine root (the service starts its own copy of a
//                                       program, not the one beside the test's files) and exits
//                                       with the number its /Version: names, else with 3
#include "ThinSetup/util/PlatformHelpers.h"
#include "oslayer/MachineRoot.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/ITelemetryEventListener.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

using Velmar::ThinSetup::PlatformHelpers;
using Velmar::ThinSetup::ThinSetupError;

namespace {

class PrintingListener : public ITelemetryEventListener {
public:
    void onTelemetryEvent(std::uint64_t, const char* module, const char* group, const char* string,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap&) override
    {
        std::printf("event %s/%s/%s\n", module, group, string);
    }
};

int list()
{
    QStringList files, folders;
    PlatformHelpers::getRequiredHandoffFiles(files, folders);
    for (const QString& file : files)
        std::printf("%s\n", qPrintable(file));
    std::printf("--\n");
    for (const QString& folder : folders)
        std::printf("%s\n", qPrintable(folder));
    return 0;
}

int elevate(bool throughService)
{
    PrintingListener listener;
    GetTelemetryInterface()->addEventListener(&listener);
    int exitCode = 0;
    const QStringList arguments {QStringLiteral("/InstallPath:C:\\Program Files (x86)\\Velmar"),
                                 QStringLiteral("/locale:en_US")};
    const ThinSetupError error = throughService
                                     ? PlatformHelpers::launchElevatedThinSetupUsingService(arguments, true, exitCode)
                                     : PlatformHelpers::launchElevatedThinSetup(arguments, true, true, exitCode);
    GetTelemetryInterface()->removeEventListener(&listener);
    std::printf("result %d %d %d\n", error.type, error.code, exitCode);
    return 0;
}

int serviceLaunch(const char* code)
{
    int exitCode = 0;
    const ThinSetupError error = PlatformHelpers::launchExecutableWithArgsUsingService(
        PlatformHelpers::getThinSetupPath(), PlatformHelpers::getThinSetupFolder(),
        {QStringLiteral("/Elevated"), QStringLiteral("/Version:") + QString::fromLatin1(code)}, exitCode);
    std::printf("result %d %d %d\n", error.type, error.code, exitCode);
    return 0;
}

int deleteFile(const char* path)
{
    std::string line;
    std::getline(std::cin, line);
    const ThinSetupError error = PlatformHelpers::deleteFileRobust(QString::fromLocal8Bit(path));
    std::printf("result %d %d\n", error.type, error.code);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "exit") == 0)
        return std::atoi(argv[2]);
    if (argc > 1 && std::strcmp(argv[1], "/Elevated") == 0) {
        std::ofstream out(oslayer::MachineRoot() + "/args.txt");
        int code = 3;
        for (int i = 1; i < argc; ++i) {
            out << argv[i] << "\n";
            if (std::strncmp(argv[i], "/Version:", 9) == 0)
                code = std::atoi(argv[i] + 9);
        }
        return code;
    }
    QCoreApplication application(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "list") == 0)
        return list();
    if (argc > 1 && std::strcmp(argv[1], "elevate") == 0)
        return elevate(false);
    if (argc > 1 && std::strcmp(argv[1], "service-elevate") == 0)
        return elevate(true);
    if (argc > 2 && std::strcmp(argv[1], "service-launch") == 0)
        return serviceLaunch(argv[2]);
    if (argc > 2 && std::strcmp(argv[1], "delete") == 0)
        return deleteFile(argv[2]);
    return 2;
}
