#include "services/escalation/CommandProcessorWin.h"

#include "services/escalation/CommandError.h"
#include "services/log/Logger.h"

#include "oslayer/ErrorText.h"
#include "oslayer/Sid.h"
#include "oslayer/Token.h"

#include <string>
#include <sys/stat.h>

namespace Velmar {
namespace Escalation {

unsigned int CommandProcessorWin::sVelmarPid = 0;
bool CommandProcessorWin::sProcessExecutionMode = false;

CommandProcessorWin::CommandProcessorWin(QObject* parent) : ICommandProcessor(parent) {}

CommandProcessorWin::CommandProcessorWin(const QString& commandText, QObject* parent)
    : ICommandProcessor(commandText, parent)
{
}

void CommandProcessorWin::setVelmarPid(unsigned int pid)
{
    sVelmarPid = pid;
}

unsigned int CommandProcessorWin::velmarPid()
{
    return sVelmarPid;
}

void CommandProcessorWin::setProcessExecutionMode(bool asService)
{
    sProcessExecutionMode = asService;
}

bool CommandProcessorWin::processExecutionMode()
{
    return sProcessExecutionMode;
}

QString CommandProcessorWin::fieldValue(int index) const
{
    return index < mArguments.size() ? mArguments.at(index) : QString();
}

int CommandProcessorWin::addToMonitorList()
{
    if (mArguments.size() < 2)
        return 0;
    // The watcher ends a listed process when the client ends: a caller lists only a process it
    // may end itself.
    const auto processId = static_cast<oslayer::DWORD>(fieldValue(1).toUInt());
    if (!mayActOnProcess(processId)) {
        LOG_ERROR << "Not listing process " << fieldValue(1) << " for monitoring: the requester may not end it.";
        mSystemError = static_cast<int>(oslayer::ERROR_ACCESS_DENIED);
        doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::AddToMonitorList: Not allowed."), true);
        mResponseText += kNul;
        return mCommandError;
    }
    const bool both = mArguments.size() >= 3;
    mResponseText = QStringLiteral("addMonitorList,") + (both ? fieldValue(1) : QString()) + QLatin1Char(',') +
                    (both ? fieldValue(2) : QString());
    return 0;
}

int CommandProcessorWin::removeFromMonitorList()
{
    if (mArguments.size() < 2)
        return 0;
    // Another account's running process stays listed: taking it off would keep it from being
    // ended with its client. An entry whose process has ended may go for anyone.
    const std::string process = "/proc/" + std::to_string(fieldValue(1).toUInt());
    struct stat st {};
    if (fieldValue(1).toUInt() != 0 && ::stat(process.c_str(), &st) == 0 &&
        !mayActOnProcess(static_cast<oslayer::DWORD>(fieldValue(1).toUInt()))) {
        LOG_ERROR << "Not taking process " << fieldValue(1) << " off the monitor list: the requester may not end it.";
        mSystemError = static_cast<int>(oslayer::ERROR_ACCESS_DENIED);
        doError(kCommandErrorCommandFailed, QStringLiteral("CommandProcessorWin::RemoveFromMonitorList: Not allowed."),
                true);
        mResponseText += kNul;
        return mCommandError;
    }
    mResponseText = QStringLiteral("removeMonitorList,") + fieldValue(1);
    return 0;
}

bool CommandProcessorWin::mayStopService()
{
    // The service serves the session of the client that started it: root or that client's own
    // account stops it, no other account.
    const uid_t uid = requester().uid;
    struct stat st {};
    const std::string client = "/proc/" + std::to_string(velmarPid());
    return uid == 0 || (velmarPid() != 0 && ::stat(client.c_str(), &st) == 0 && st.st_uid == uid);
}

bool CommandProcessorWin::isVelmarUserAdmin()
{
    // A failed check answers no: only a service that is known to hold the rights claims them.
    bool member = false;
    return oslayer::CheckTokenMembership(nullptr, oslayer::SidAdministrators(), member) && member;
}

void CommandProcessorWin::getSystemErrorText(int error, QString& text)
{
    std::u16string message;
    if (oslayer::FormatMessageW(oslayer::FORMAT_MESSAGE_ALLOCATE_BUFFER | oslayer::FORMAT_MESSAGE_FROM_SYSTEM |
                                    oslayer::FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                nullptr, static_cast<oslayer::DWORD>(error), 0, message) == 0)
        return;
    text = QString::fromStdU16String(message);
    while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')))
        text.chop(1);
}

QString CommandProcessorWin::systemError()
{
    QString text;
    getSystemErrorText(mSystemError, text);
    return text;
}

} // namespace Escalation
} // namespace Velmar
