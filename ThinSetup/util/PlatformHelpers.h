#pragma once
// The setup's Windows helpers that the install details and the folder controller use: folders,
// version resources and folder permissions. Each returns a ThinSetupError, kNoError on success.

#include "ThinSetup/util/ThinSetupError.h"

#include <QString>

namespace Velmar {
namespace ThinSetup {

class PlatformHelpers {
public:
    // The folder with all missing parents; one that exists already is success.
    static ThinSetupError createFolderPath(const QString& path);

    // The file version of `path`'s version resource as "%hu.%hu.%hu.%hu".
    static ThinSetupError getBinaryVersionPC(const QString& path, QString& version);

    static ThinSetupError setFileFolderPermissions(const QString& path, bool restrict, bool useProgramFilesAcl,
                                                   bool unused);
    static ThinSetupError setVelmarFolderPermissions(const QString& folder, bool restrict, bool useProgramFilesAcl);
    static ThinSetupError setACLOnPath(const QString& path, bool useProgramFilesAcl);
    static ThinSetupError setEmptyInheritableDacl(const QString& path);
    // `folder` ends with a separator.
    static ThinSetupError setEmptyInheritableDaclRecursive(const QString& folder);
};

} // namespace ThinSetup
} // namespace Velmar
