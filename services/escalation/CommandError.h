#pragma once
// The result of every escalation command; 0 is success.

#include <QString>

namespace Velmar {
namespace Escalation {

enum CommandError {
    kCommandErrorNone = 0,
    kCommandErrorUnknown = 1,
    kCommandErrorUnsupportedOS = 2,
    kCommandErrorInvalidCommand = 3,
    kCommandErrorCallerInvalid = 4,
    kCommandErrorProcessInvalid = 5,
    kCommandErrorProcessExecutionFailure = 6,
    kCommandErrorNotElevatedUser = 7,
    kCommandErrorUserCancelled = 8,
    kCommandErrorUACTimedOut = 9,
    kCommandErrorUACRequestAlreadyPending = 10,
    kCommandErrorCommandFailed = 11,
    kCommandErrorNoResponse = 12,
};

// The enumerator's name ("kCommandErrorNone", ...); "Unknown" for any other value.
QString commandErrorString(int error);

} // namespace Escalation
} // namespace Velmar
