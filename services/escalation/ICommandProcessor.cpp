#include "services/escalation/ICommandProcessor.h"

#include "services/escalation/CommandError.h"
#include "services/log/Logger.h"

namespace Velmar {
namespace Escalation {

namespace {

const QString kNoSystemErrorField = QStringLiteral("0x0000000\n");

} // namespace

ICommandProcessor::ICommandProcessor(QObject* parent) : QObject(parent) {}

ICommandProcessor::ICommandProcessor(const QString& commandText, QObject* parent)
    : QObject(parent), mCommandText(commandText)
{
}

void ICommandProcessor::setCommandText(const QString& commandText)
{
    mCommandText = commandText;
}

int ICommandProcessor::getError() const
{
    return mCommandError;
}

void ICommandProcessor::setRequester(const oslayer::PipePeer& requester)
{
    mRequester = requester;
}

const oslayer::PipePeer& ICommandProcessor::requester() const
{
    return mRequester;
}

int ICommandProcessor::parseCommandText()
{
    // Whatever follows the last line feed (the NUL, or text without any) is no field.
    int position = 0;
    for (int end = mCommandText.indexOf(QLatin1Char('\n')); end >= 0;
         end = mCommandText.indexOf(QLatin1Char('\n'), position)) {
        mArguments << mCommandText.mid(position, end - position);
        position = end + 1;
    }
    mCommandError = mArguments.isEmpty() ? kCommandErrorInvalidCommand : kCommandErrorNone;
    return mCommandError;
}

int ICommandProcessor::processCommand(QString& reply)
{
    mCommandError = kCommandErrorNone;
    const int parsed = parseCommandText();
    if (parsed != 0) {
        LOG_DEBUG << "Skipping empty command";
        reply = mResponseText;
        return parsed;
    }
    const int result = dispatch();
    LOG_DEBUG << "Processed command [" << mArguments.at(0) << "], result was " << result << " and response text is ["
              << mResponseText << "]";
    reply = mResponseText;
    return result;
}

int ICommandProcessor::dispatch()
{
    using Handler = int (ICommandProcessor::*)();
    static const struct {
        const char* word;
        Handler run;
    } table[] = {
        {"Ping", &ICommandProcessor::ping},
        {"ExecuteProcess", &ICommandProcessor::executeProcess},
        {"ExecuteNonElevatedInteractiveProcess", &ICommandProcessor::executeNonElevatedInteractiveProcess},
        {"CreateDirectory", &ICommandProcessor::createDirectory},
        {"DeleteDirectory", &ICommandProcessor::deleteDirectory},
        {"DeleteFile", &ICommandProcessor::deleteFile},
        {"TerminateProcess", &ICommandProcessor::terminateProcess},
        {"InjectLumoIntoProcess", &ICommandProcessor::injectLumoIntoProcess},
        {"CloseProcess", &ICommandProcessor::closeProcess},
        {"AddToMonitorList", &ICommandProcessor::addToMonitorList},
        {"RemoveFromMonitorList", &ICommandProcessor::removeFromMonitorList},
        {"RunScript", &ICommandProcessor::runScript},
        {"EnableAssistiveDevices", &ICommandProcessor::enableAssistiveDevices},
        {"setRegistryStringValue", &ICommandProcessor::setRegistryStringValue},
        {"setRegistryIntValue", &ICommandProcessor::setRegistryIntValue},
        {"deleteRegistrySubKey", &ICommandProcessor::deleteRegistrySubKey},
        {"importHKCURegistryFile", &ICommandProcessor::importHKCURegistryFile},
        {"stopService", &ICommandProcessor::stopService},
        {"createYarroCore", &ICommandProcessor::createYarroCore},
        {"setFilePermissions", &ICommandProcessor::setFilePermissions},
    };
    const QString& word = mArguments.at(0);
    for (const auto& entry : table)
        if (word == QLatin1String(entry.word))
            return (this->*entry.run)();
    return 0;
}

int ICommandProcessor::processExternalError(QString& reply, int error, const QString& message, bool withSystemError)
{
    doError(error, message, withSystemError);
    reply = mResponseText;
    return error;
}

void ICommandProcessor::reset()
{
    mCommandError = 0;
    mSystemError = 0;
    mCommandText.clear();
    mArguments.clear();
    mResponseText.clear();
    mReplyValues.clear();
}

void ICommandProcessor::doError(int error, const QString& message, bool withSystemError)
{
    mCommandError = error;
    mReplyValues.clear();
    mResponseText.clear();
    const QString errorField = QString::number(error) + QLatin1Char('\n');
    const QString systemField =
        withSystemError ? QString::number(mSystemError, 16) + QLatin1Char('\n') : kNoSystemErrorField;
    mReplyValues << errorField << systemField;
    mResponseText = errorField + systemField;
    LOG_ERROR << message;
}

void ICommandProcessor::doSuccess()
{
    mCommandError = kCommandErrorNone;
    mReplyValues.clear();
    mResponseText.clear();
    for (int i = 0; i < 2; ++i) {
        mReplyValues << QStringLiteral("0\n");
        mResponseText += QStringLiteral("0\n");
    }
}

int ICommandProcessor::ping()
{
    if (isVelmarUserAdmin()) {
        LOG_DEBUG << "Responding to ping() with ADMIN";
        mResponseText = QStringLiteral("ADMIN\n");
    } else {
        LOG_DEBUG << "Responding to ping() that we do not have ADMIN.";
        mResponseText = QStringLiteral("0\n0\n") + QChar(0);
    }
    return 0;
}

int ICommandProcessor::stopService()
{
    if (!mayStopService()) {
        LOG_ERROR << "Refusing to stop the service for an account other than its client's.";
        mSystemError = 5; // access denied
        doError(kCommandErrorCommandFailed, QStringLiteral("ICommandProcessor::stopService: Not allowed."), true);
        mResponseText += QChar(0);
        return mCommandError;
    }
    mResponseText = QStringLiteral("STOP\n");
    return 0;
}

} // namespace Escalation
} // namespace Velmar
