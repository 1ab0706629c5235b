// The starts on a user's session: ExecuteProcess in the Windows service, and
// ExecuteNonElevatedInteractiveProcess.

#include "services/escalation/CommandProcessorWin.h"

#include "services/escalation/CommandError.h"
#include "services/escalation/ProcessLaunch.h"
#include "services/escalation/StartedProcesses.h"
#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"

namespace Velmar {
namespace Escalation {

bool CommandProcessorWin::createProcessOnUserSession(QString exe, QString args, QString workDir, QString environment,
                                                     unsigned int& pid, unsigned int& error, int imageFd)
{
    // The account that asked, never the one that started the service.
    if (LaunchProcessElevatedFromService(static_cast<unsigned int>(requester().processId), exe, args, workDir,
                                         environment, &pid, imageFd, requester().uid))
        return true;
    error = oslayer::GetLastError();
    return false;
}

bool CommandProcessorWin::createNonElevatedProcessOnUserSession(QString exe, QString args, QString workDir,
                                                                QString environment, unsigned int& pid,
                                                                unsigned int& error)
{
    if (LaunchProcessNonElevatedOnInteractiveSession(exe, args, workDir, environment, &pid, requester().uid))
        return true;
    error = oslayer::GetLastError();
    return false;
}

int CommandProcessorWin::executeNonElevatedInteractiveProcess()
{
    unsigned int pid = 0;
    // 1.
    if (mArguments.size() < 2) {
        doError(kCommandErrorInvalidCommand,
                QStringLiteral("CommandProcessor::executeNonElevatedInteractiveProcess: Invalid command."), false);
        mResponseText += QStringLiteral("0\n");
        return mCommandError;
    }
    // 2. and 3.
    const QString exe = processPath(fieldValue(1));
    const QString workDir = fieldValue(3).isEmpty() ? QString() : processPath(fieldValue(3));
    unsigned int error = 0;
    if (createNonElevatedProcessOnUserSession(exe, fieldValue(2), workDir, fieldValue(4), pid, error)) {
        StartedProcesses::startedFor(static_cast<pid_t>(pid), requester().uid);
        doSuccess();
    } else {
        pid = 0;
        mSystemError = static_cast<int>(error);
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::executeNonElevatedInteractiveProcess: CreateProcessAsUserW failed"),
                true);
    }
    // 4.
    mResponseText += QString::number(static_cast<qulonglong>(pid), 16) + QLatin1Char('\n');
    return mCommandError;
}

} // namespace Escalation
} // namespace Velmar
