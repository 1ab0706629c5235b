#include "ThinSetup/ThinSetupApplication.h"

#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/ThinSetupError.h"

#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"

#include <cstdio>

namespace Velmar {
namespace ThinSetup {

ThinSetupApplication::ThinSetupApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    mElevated = ThinSetupArgsParser(argc, argv).flag(ThinSetupArgsParser::kElevated);
}

int ThinSetupApplication::runThinSetup()
{
    // The log file is not opened before the application's own start-up, so the error also goes
    // to the console, where whoever started the setup sees it.
    std::fputs("Error: setup application not available\n", stderr);
    LOG_ERROR << "setup application not available";
    return ThinSetupError::kUnknownError;
}

QString ThinSetupApplication::logFileBase() const
{
    return Services::PlatformService::getStandardLocation(QStandardPaths::DataLocation)
        + (mElevated ? QLatin1String("/ThinSetup/ThinSetupElevated_Log") : QLatin1String("/ThinSetup/ThinSetup_Log"));
}

} // namespace ThinSetup
} // namespace Velmar
