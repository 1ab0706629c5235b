#pragma once
// Which settings file the privileged service re-permissions. Callers pass 255 for any other scope.

namespace Velmar {
namespace Escalation {

enum KnownFile {
    KnownFileMachine = 0,         // ProgramData
    KnownFileWindowsAccount = 1,  // roaming application data
    KnownFilePerUser = 2,
};

} // namespace Escalation
} // namespace Velmar
