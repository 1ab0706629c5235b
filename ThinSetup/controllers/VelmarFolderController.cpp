#include "ThinSetup/controllers/VelmarFolderController.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

namespace Velmar {
namespace ThinSetup {

namespace {

const char kFolderProductName[] = "Velmar";

struct FolderStep {
    QString path;
    const char* label;
    bool setPermissions;
    bool restrict;
    bool secondFlag;
};

// Creates the folder, then sets its permissions when asked; each failure names the folder.
ThinSetupError createOrRefresh(const FolderStep& step)
{
    ThinSetupError error = PlatformHelpers::createFolderPath(step.path);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create " << kFolderProductName << step.label;
        return error;
    }
    if (step.setPermissions) {
        error = PlatformHelpers::setVelmarFolderPermissions(step.path, step.restrict, step.secondFlag);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to set permissions for " << kFolderProductName << step.label;
            return error;
        }
    }
    return ThinSetupError(ThinSetupError::kNoError);
}

} // namespace

VelmarFolderController::VelmarFolderController(VelmarInstallDetails* installDetails)
    : mInstallDetails(installDetails)
{
}

ThinSetupError VelmarFolderController::createOrRefreshVelmarApplicationFolder(const QString& folder)
{
    const QString path = folder.isEmpty() ? mInstallDetails->getInstallPath() : folder;
    return createOrRefresh({path, " application folder", true, true, true});
}

ThinSetupError VelmarFolderController::createOrRefreshVelmarTempFolder(bool setPermissions)
{
    return createOrRefresh({mInstallDetails->getDataFolder(), " temp folder", setPermissions, false, true});
}

ThinSetupError VelmarFolderController::createOrRefreshVelmarUpdaterTempFolder(bool setPermissions)
{
    return createOrRefresh({mInstallDetails->getSelfUpdatePath(), " updater temp folder", setPermissions, false, false});
}

ThinSetupError VelmarFolderController::createOrRefreshVelmarStagedUpdateFolder(bool setPermissions)
{
    return createOrRefresh(
        {mInstallDetails->getStagedUpdatePath(), " updater staged update temp folder", setPermissions, false, false});
}

ThinSetupError VelmarFolderController::createOrRefreshVelmarTempFolders()
{
    ThinSetupError error = createOrRefreshVelmarTempFolder(true);
    if (error.isNoError())
        error = createOrRefreshVelmarUpdaterTempFolder(false);
    if (error.isNoError())
        error = createOrRefreshVelmarStagedUpdateFolder(false);
    if (!error.isNoError())
        THINSETUP_ERROR_CONTEXT(&error) << "Error when refreshing " << kFolderProductName << " temp folders";
    return error;
}

} // namespace ThinSetup
} // namespace Velmar
