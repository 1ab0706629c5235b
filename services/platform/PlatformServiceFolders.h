#pragma once
// PlatformService: the product's folders and well-known files.

#include <QString>

namespace Velmar {
namespace Services {
namespace PlatformService {

// The machine-wide storage folder: the ProgramData folder as the older folder function reports
// it, followed by "Velmar" and a separator. When the folder cannot be obtained its part is empty
// and the text starts with the separator.
QString machineStoragePath();

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
