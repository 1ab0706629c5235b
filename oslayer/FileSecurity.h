#pragma once
// Access lists of files (SetSecurityInfo on SE_FILE_OBJECT with a DACL given as SDDL text).
// A DACL becomes the nearest Unix mode: the entries for the owner ("OW") give the owner bits,
// those for Everyone ("WD") the owner, group and other bits; an empty DACL applied unprotected
// keeps only what the folder passes down, which is the mode a new file of that folder gets.
// The owner of the file does not change (no "O:" part is applied).

#include "oslayer/SecurityInformation.h"
#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

// Applies the DACL of `sddl` ("D:" followed by allow entries "(A;flags;rights;;;sid)", rights
// GA, GR, GW, GX, FA, FR, FW, FX) to the existing file or folder at `path`, without following
// a symbolic link. `securityInformation` must hold DACL_SECURITY_INFORMATION.
// ERROR_SUCCESS; ERROR_INVALID_SECURITY_DESCR for a text it cannot read; ERROR_INVALID_PARAMETER
// without DACL_SECURITY_INFORMATION; else the Windows error of the open or the change
// (ERROR_ACCESS_DENIED when the caller does not own the file).
DWORD SetFileDaclFromSddl(const std::string& path, const std::string& sddl,
                          DWORD securityInformation);

} // namespace oslayer
