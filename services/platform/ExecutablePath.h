#pragma once
// The running program's own file, as the platform service's groups need it.

#include <QString>

namespace Velmar {
namespace Services {
namespace PlatformService {

// The executable's full path (GetModuleFileNameW of the program); empty when it cannot be read.
QString executableFilePath();
// Its folder, without a trailing separator.
QString executableFolder();

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
