// The first copy's start of its elevated copy, run from a program that a test places where an
// ordinary user may run it, since the elevated copy is the running program itself:
//
//   thinsetup_elevation_probe elevate <switches…>
//                        runs performElevatedSetupTasks (target 10.5.86.45038) and prints
//                        "result <type> <code> <retryable>"
//
// Started with "/Elevated" first (as the elevated copy), it records the run as the recorder does
// (the machine root recorded is the one it works on) and exits with 0.
#include "RecorderRecord.h"

#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "services/settings/SettingsManager.h"

#include "oslayer/MachineRoot.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using Velmar::ThinSetup::ThinSetupArgsParser;
using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::UpdateController;
using Velmar::ThinSetup::VelmarInstallDetails;

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "/Elevated") == 0) {
        // The record names the machine root the elevated copy works on, whatever it was given.
        ::setenv("VELMAR_MACHINE_ROOT", oslayer::MachineRoot().c_str(), 1);
        const std::string self = VelmarRecorder::ownPath();
        VelmarRecorder::record(self, argc, argv);
        return VelmarRecorder::requestedExitCode(self);
    }
    if (argc < 2 || std::strcmp(argv[1], "elevate") != 0)
        return 2;
    QCoreApplication app(argc, argv);
    std::vector<char*> setupArguments {argv[0]};
    for (int i = 2; i < argc; ++i)
        setupArguments.push_back(argv[i]);
    ThinSetupArgsParser switches(static_cast<int>(setupArguments.size()), setupArguments.data());
    Velmar::Services::SettingsManager::init(QString());
    VelmarInstallDetails details(&switches);
    UpdateController controller(&details, &switches);
    Velmar::Services::AvailableUpdate update;
    update.version = QStringLiteral("10.5.86.45038");
    controller.setAvailableUpdate(update);
    const ThinSetupError error = controller.performElevatedSetupTasks();
    std::printf("result %d %d %d\n", error.type, error.code, error.retryable);
    std::fflush(stdout);
    Velmar::Services::SettingsManager::free();
    return 0;
}
