// The setup's hand-off, run from a program that a test places where it wants (beside the client or
// elsewhere), since the hand-off copies and starts the running program itself:
//
//   thinsetup_handoff_probe required <target> <switches…>
//                        prints "required <0|1> <error type>"
//   thinsetup_handoff_probe perform <target> <switches…>
//                        prints "result <type> <code>" of the hand-off with data source "staged"
//   thinsetup_handoff_probe both <target> <switches…>
//                        both lines, from one controller
//
// <switches…> are the setup's own command line; <target> is the available version. Started with
// "/Handoff" among its arguments (as the started copy), it records the run as the recorder does
// and exits.
#include "RecorderRecord.h"

#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

using Velmar::ThinSetup::ThinSetupArgsParser;
using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::UpdateController;
using Velmar::ThinSetup::VelmarInstallDetails;

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcasecmp(argv[i], "/Handoff") == 0) {
            const std::string self = VelmarRecorder::ownPath();
            VelmarRecorder::record(self, argc, argv);
            return VelmarRecorder::requestedExitCode(self);
        }
    }
    if (argc < 3)
        return 2;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(OWN_VERSION));
    const std::string mode = argv[1];
    std::vector<char*> setupArguments {argv[0]};
    for (int i = 3; i < argc; ++i)
        setupArguments.push_back(argv[i]);
    ThinSetupArgsParser switches(static_cast<int>(setupArguments.size()), setupArguments.data());
    Velmar::Services::SettingsManager::init(QString());
    VelmarInstallDetails details(&switches);
    UpdateController controller(&details, &switches);
    Velmar::Services::AvailableUpdate update;
    update.version = QString::fromUtf8(argv[2]);
    update.buildType = QStringLiteral("BETA");
    update.downloadURL = QStringLiteral("http://127.0.0.1:1/package.zip");
    controller.setAvailableUpdate(update);

    if (mode == "required" || mode == "both") {
        ThinSetupError error;
        const bool required = controller.isThinSetupHandoffRequired(error);
        std::printf("required %d %d\n", required ? 1 : 0, error.type);
    }
    if (mode == "perform" || mode == "both") {
        const ThinSetupError error = controller.performThinSetupHandoff(QStringLiteral("staged"));
        std::printf("result %d %d\n", error.type, error.code);
    }
    std::fflush(stdout);
    Velmar::Services::SettingsManager::free();
    return 0;
}
