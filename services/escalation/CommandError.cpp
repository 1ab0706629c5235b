#include "services/escalation/CommandError.h"

namespace Velmar {
namespace Escalation {

QString commandErrorString(int error)
{
    static const char* const names[] = {
        "kCommandErrorNone",
        "kCommandErrorUnknown",
        "kCommandErrorUnsupportedOS",
        "kCommandErrorInvalidCommand",
        "kCommandErrorCallerInvalid",
        "kCommandErrorProcessInvalid",
        "kCommandErrorProcessExecutionFailure",
        "kCommandErrorNotElevatedUser",
        "kCommandErrorUserCancelled",
        "kCommandErrorUACTimedOut",
        "kCommandErrorUACRequestAlreadyPending",
        "kCommandErrorCommandFailed",
        "kCommandErrorNoResponse",
    };
    if (error < 0 || error >= static_cast<int>(sizeof names / sizeof names[0]))
        return QStringLiteral("Unknown");
    return QLatin1String(names[error]);
}

} // namespace Escalation
} // namespace Velmar
