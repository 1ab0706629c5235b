#pragma once

#include "ThinSetup/util/ThinSetupError.h"

#include <QObject>
#include <QString>

namespace Velmar {
namespace ThinSetup {

class VelmarInstallDetails;

// Creates the folders an install or update needs and gives them their permissions: the client's
// folder, the product's data folder, its self-update folder and the staging folder below it.
// Creating a folder that exists is success, and its permissions are applied again.
class VelmarFolderController : public QObject {
    Q_OBJECT

public:
    // `installDetails` is not owned.
    explicit VelmarFolderController(VelmarInstallDetails* installDetails);

    // `folder` empty: the installed client's folder. Restricted permissions.
    ThinSetupError createOrRefreshVelmarApplicationFolder(const QString& folder);
    ThinSetupError createOrRefreshVelmarTempFolder(bool setPermissions);
    ThinSetupError createOrRefreshVelmarUpdaterTempFolder(bool setPermissions);
    ThinSetupError createOrRefreshVelmarStagedUpdateFolder(bool setPermissions);
    // The data folder with its permissions, then the self-update and staging folders, which
    // inherit theirs; stops at the first failure.
    ThinSetupError createOrRefreshVelmarTempFolders();

private:
    VelmarInstallDetails* mInstallDetails;
};

} // namespace ThinSetup
} // namespace Velmar
