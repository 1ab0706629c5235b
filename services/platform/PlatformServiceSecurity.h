#pragma once
// PlatformService: a path's access list as text, and whether two files have the same signer.

#include <QString>

namespace Velmar {
namespace Services {
namespace PlatformService {

// The DACL of `path` (of its folder with `useParentFolder`) in SDDL form. False, logged, when the
// path is empty or its list cannot be read or written as text.
bool GetDACLStringFromPath(const QString& path, bool useParentFolder, QString& sddl);

// True when both files carry trusted embedded signatures made with the same certificate (same
// issuer and serial number).
bool compareFileSigning(QString fileA, QString fileB);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
