#include "services/escalation/IEscalationClient.h"

#include "services/crypto/CryptoService.h"
#include "services/debug/DebugService.h"
#include "services/escalation/EscalationClock.h"
#include "services/escalation/EscalationProtocol.h"
#include "services/escalation/IPCClient.h"
#include "services/escalation/ProgramName.h"
#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/escalation/ServiceStartStop.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/WinError.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace Velmar {
namespace Escalation {

namespace {

constexpr int kServiceStartTimeoutMs = 15000;
constexpr int kPingRetryWaitMs = 2000;
constexpr int kPingRetries = 10;
constexpr quint32 kUACPromptLimitMs = 120000;
constexpr int kCancelled = static_cast<int>(oslayer::ERROR_CANCELLED);

// Process-wide state of the class.
QMutex& connectionLock()
{
    static QMutex lock;
    return lock;
}
bool sStartAttempted = false;
qint64 sStartedServiceProcessId = 0;

const QChar kNulSeparator(QChar::Null);

QString rootKeyText(IEscalationClient::HKEY root)
{
    switch (root) {
    case oslayer::HKEY_CLASSES_ROOT:
    case oslayer::HKEY_CURRENT_USER:
    case oslayer::HKEY_LOCAL_MACHINE:
    case oslayer::HKEY_USERS:
    case oslayer::HKEY_CURRENT_CONFIG:
        return QStringLiteral("0x%1").arg(static_cast<quint32>(root), 8, 16, QLatin1Char('0'));
    default:
        return QString();
    }
}

QString stringTypeName(IEscalationClient::RegistryStringValueTypes type)
{
    switch (type) {
    case IEscalationClient::REG_EXPAND_SZ: return QStringLiteral("REG_EXPAND_SZ");
    case IEscalationClient::REG_LINK: return QStringLiteral("REG_LINK");
    case IEscalationClient::REG_MULTI_SZ: return QStringLiteral("REG_MULTI_SZ");
    default: return QStringLiteral("REG_SZ");
    }
}

QString intTypeName(IEscalationClient::RegistryIntValueTypes type)
{
    switch (type) {
    case IEscalationClient::REG_DWORD_BIG_ENDIAN: return QStringLiteral("REG_DWORD_BIG_ENDIAN");
    case IEscalationClient::REG_QWORD: return QStringLiteral("REG_QWORD");
    default: return QStringLiteral("REG_DWORD");
    }
}

// A request of `fields`, each ended by "\n", then the NUL.
QString request(const QStringList& fields)
{
    QString text;
    for (const QString& field : fields)
        text += field + QLatin1Char('\n');
    return text + kNulSeparator;
}

bool onlyDecimalDigits(const QString& text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// The service executable is started elevated: only the maker's own service program is.
bool isTrustedServiceExecutable(const QString& path)
{
    return Services::CryptoService::isValidYarroCertificate(path)
        && OriginalProgramName(path).compare(QLatin1String(kEscalationServiceExecutable), Qt::CaseInsensitive) == 0;
}

} // namespace

bool IEscalationClient::sGlobalEnableEscalationService = true;

IEscalationClient::IEscalationClient(QObject* parent)
    : QObject(parent), mEnabled(sGlobalEnableEscalationService)
{
}

IEscalationClient::~IEscalationClient() = default;

qint64 IEscalationClient::getProcessId() const { return sStartedServiceProcessId; }

bool IEscalationClient::getReturnInt64(int index, qint64& value) const
{
    if (index < 0 || index >= mReturnValues.size())
        return false;
    value = returnValueAsNumber(mReturnValues, index);
    return true;
}

bool IEscalationClient::getReturnString(int index, QString& value) const
{
    if (index < 0 || index >= mReturnValues.size())
        return false;
    value = mReturnValues.at(index);
    return true;
}

void IEscalationClient::setFailure(int error, int systemError) { setErrors(error, systemError); }

void IEscalationClient::setErrors(int error, int systemError)
{
    mError = error;
    mSystemError = systemError;
}

IPCClient* IEscalationClient::pipe()
{
    if (!mPipe)
        mPipe = new IPCClient(this);
    return mPipe;
}

void IEscalationClient::parseReply()
{
    parseEscalationServiceReturnValue(mReply, mError, mSystemError, mReturnValues);
}

void IEscalationClient::beginCommand(const QString& name, bool resetError)
{
    Services::DebugService::startTimer(QStringLiteral("IEscalationClient::") + name);
    if (resetError)
        setErrors(kCommandErrorUnknown, 0);
}

int IEscalationClient::endCommand(const QString& name)
{
    Services::DebugService::markTimer(QStringLiteral("IEscalationClient::") + name);
    return mError;
}

// ---- sending, pinging, connecting ----

int IEscalationClient::executeEscalationServiceCommand(const QString& text)
{
    mCommand = text;
    sendCommand();
    return mError;
}

bool IEscalationClient::sendCommand()
{
    // 1.
    if (connectToEscalationService(true, false)) {
        // 2.
        mReply = pipe()->sendMessage(mCommand);
        if (mReply.isEmpty()) {
            setErrors(kCommandErrorNoResponse, 0);
            mReturnValues.clear();
            return false;
        }
        parseReply();
        return mError == kCommandErrorNone;
    }
    // 3. A command that did not reach the service never reports success.
    if (!mReply.isEmpty())
        parseReply();
    if (mError == kCommandErrorNone)
        mError = kCommandErrorUnknown;
    return false;
}

bool IEscalationClient::pingEscalationService()
{
    // 1.
    IPCClient* client = pipe();
    mError = kCommandErrorNone;
    // 2.
    mReply = client->sendMessage(request({QStringLiteral("Ping")}));
    LOG_DEBUG << "Ping VelmarClientService result: \"" << mReply << "\"";
    // 3.
    const bool ok = mReply.startsWith(QLatin1String("0\n")) || mReply.startsWith(QLatin1String("ADMIN\n"));
    // 4.
    if (!ok && !mReply.isEmpty())
        parseReply();
    return ok;
}

bool IEscalationClient::connectToEscalationService(bool start, bool serviceOnly)
{
    QMutexLocker lock(&connectionLock());
    // 1.
    LOG_DEBUG << "Connecting to VelmarClientService";
    bool result = false;
    bool firstRound = true;
    for (;;) {
        // 2.
        if (pingEscalationService()) {
            result = true;
            break;
        }
        // 3.
        if (mError != kCommandErrorNone) {
            LOG_ERROR << "Connect to VelmarClientService - ping did not succeed, service returned error code: "
                      << mError;
        } else if (sStartAttempted && firstRound) {
            LOG_WARNING << "Connect to VelmarClientService - ping did not succeed, waiting once and trying again.";
            EscalationClock::sleep(kPingRetryWaitMs);
            firstRound = false;
            continue;
        }
        // 4. and 5.
        if (start) {
            const bool started = startEscalationServiceApp(QString(), serviceOnly);
            sStartAttempted = true;
            if (started) {
                LOG_DEBUG << "Escalation service ready";
                result = pingEscalationService();
            }
        }
        break;
    }
    // 6.
    LOG_DEBUG << "Connect to VelmarClientService result: " << (result ? "true" : "false");
    return result;
}

// ---- starting the service ----

bool IEscalationClient::isEscalationServiceInstalled(QString& path)
{
    bool running = false;
    QString binaryPath;
    if (!QueryVelmarServiceStatus(QLatin1String(kEscalationServiceName), running)
        || !QueryVelmarServiceConfig(QLatin1String(kEscalationServiceName), false, binaryPath))
        return false;
    const QString executable = QLatin1String(kEscalationServiceExecutable);
    const int at = binaryPath.indexOf(executable, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    path = binaryPath.left(at + executable.size()).remove(QLatin1Char('"'));
    return true;
}

bool IEscalationClient::startEscalationServiceApp(const QString& executable, bool serviceOnly)
{
    // 1.
    if (!mEnabled)
        return false;
    // 2.
    bool running = false;
    const bool installed = QueryVelmarServiceStatus(QLatin1String(kEscalationServiceName), running);
    if (installed && running)
        return true;
    // 3.
    mSystemError = 0;
    mUACExpired = false;
    const quint32 startTick = EscalationClock::tickCount();
    // 4.
    const QString program = !executable.isEmpty()
        ? executable
        : QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator()
              + QLatin1String(kEscalationServiceExecutable);
    LOG_EVENT << "Starting VelmarClientService " << program;
    // 5. Only the "-args:" word travels: the service looks for it from its second argument on,
    // and a program path with blanks would otherwise be split into too many start arguments.
    const QString argumentText =
        serviceStartArguments(QString(), static_cast<quint64>(QCoreApplication::applicationPid())).trimmed();
    // 6.
    bool started = false;
    int startError = 0;
    if (installed) {
        LOG_EVENT << "Attempting to start Velmar Client Service as a system service...";
        started = StartVelmarService(QLatin1String(kEscalationServiceName), argumentText, kServiceStartTimeoutMs,
                                     &startError);
    }
    // 7.
    bool forced = false;
    const QByteArray trigger = qgetenv("QATriggerStartServiceTimeout");
    if (qEnvironmentVariableIsSet("QATriggerStartServiceTimeout") && trigger.size() < 64) {
        LOG_EVENT << "Found QATriggerStartServiceTimeout, triggering StartService timeout";
        forced = trigger == "1" || QString::fromLocal8Bit(trigger).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    // 8.
    if ((!started && serviceOnly) || forced) {
        mError = kCommandErrorNoResponse;
        GetTelemetryInterface()->Metric_APP_ESCALATION_ERROR("StartVelmarService", startError, mSystemError,
                                                             "unable to start velmar service",
                                                             "kCommandErrorNoResponse");
        LOG_ERROR << "Escalation failure: Unable to start Velmar service, error = " << startError
                  << ", system error = " << mSystemError;
        return false;
    }
    bool result = false;
    qint64 processId = 0;
    bool launched = started;
    if (!started) {
        // 9. The program is started with administrator rights: only the maker's signed service.
        if (!isTrustedServiceExecutable(program)) {
            LOG_ERROR << "Refusing to start an unverified service executable: " << program;
            setFailure(kCommandErrorProcessExecutionFailure, static_cast<int>(oslayer::ERROR_ACCESS_DENIED));
        } else {
            processId = executeProcessInternal(program, argumentText, QString(), QString());
            launched = processId != 0;
        }
    }
    if (launched) {
        // 10.
        sStartedServiceProcessId = processId;
        // 11.
        if (::EnvUtils::isAccessToEscalationServiceDenied()) {
            LOG_EVENT << "Denied access to escalation service pipe";
            sGlobalEnableEscalationService = false;
            stopService(true);
            mEnabled = false;
        } else {
            result = pingEscalationService();
            for (int left = kPingRetries; !result && left > 0;) {
                if (mError != kCommandErrorNone) {
                    LOG_WARNING << "Escalation Service returned non-retryable error: " << mError;
                    break;
                }
                EscalationClock::sleep(kPingRetryWaitMs);
                --left;
                LOG_EVENT << "Attempting to ping Escalation Service...attempts left:" << left;
                result = pingEscalationService();
            }
        }
    }
    // 12.
    const quint32 elapsed = EscalationClock::tickCount() - startTick;
    LOG_EVENT << "Starting VelmarClientService result: " << (result ? "true" : "false") << ", timer = " << elapsed;
    GetTelemetryInterface()->Metric_ERROR_NOTIFY("VelmarClientService_Result",
                                                 QByteArray::number(elapsed).constData());
    // 13.
    if (mSystemError == kCancelled) {
        if (elapsed <= kUACPromptLimitMs) {
            mError = kCommandErrorUserCancelled;
            LOG_EVENT << "The user cancelled the UAC prompt.";
        } else {
            mError = kCommandErrorUACTimedOut;
            mUACExpired = true;
            LOG_EVENT << "The UAC prompt timed out.";
        }
    }
    // 14.
    return result;
}

int IEscalationClient::checkIsRunningElevatedAndUACOK(bool serviceOnly)
{
    mError = kCommandErrorNone;
    connectToEscalationService(true, serviceOnly);
    if (mError != kCommandErrorNone) {
        mSystemError = 0;
        return mError;
    }
    parseReply();
    if (!mReturnValues.value(0).contains(QLatin1String("ADMIN")))
        mError = kCommandErrorNotElevatedUser;
    return mError;
}

void IEscalationClient::enableEscalationService(bool enable)
{
    if (enable && !sGlobalEnableEscalationService) {
        LOG_EVENT << "Global escalation service setting is disabled, not allow enable";
        return;
    }
    if (!enable || !mEnabled)
        stopService(true);
    mEnabled = enable;
}

int IEscalationClient::stopService(bool direct)
{
    beginCommand(QStringLiteral("stopService"));
    if (direct) {
        // Fire and forget: a running service stops, none is started for it.
        IPCClient* client = pipe();
        client->sendMessage(request({QStringLiteral("stopService")}));
    } else if (mEnabled) {
        executeEscalationServiceCommand(request({QStringLiteral("stopService")}));
    } else {
        LOG_ERROR << "Service not enabled.";
    }
    return endCommand(QStringLiteral("stopService"));
}

// ---- commands ----

int IEscalationClient::addToMonitorList(int processId, const QString& executable)
{
    beginCommand(QStringLiteral("addToMonitorList"));
    if (mEnabled)
        executeEscalationServiceCommand(
            request({QStringLiteral("AddToMonitorList"), QString::number(processId), executable}));
    else
        LOG_WARNING << "Escalation Service not running: could not execute addToMonitorList";
    return endCommand(QStringLiteral("addToMonitorList"));
}

int IEscalationClient::removeFromMonitorList(int processId)
{
    beginCommand(QStringLiteral("removeFromMonitorList"));
    if (mEnabled)
        executeEscalationServiceCommand(request({QStringLiteral("RemoveFromMonitorList"), QString::number(processId)}));
    else
        LOG_WARNING << "Escalation Service not running: could not execute removeFromMonitorList";
    return endCommand(QStringLiteral("removeFromMonitorList"));
}

// TerminateProcess, CloseProcess and InjectLumoIntoProcess are answered with one bare result
// (hexadecimal) instead of a command error: it is read here for what it says.
namespace {
enum class BareResult { NonZeroIsSuccess, ZeroIsSuccess };
}

static void readBareResult(const QStringList& values, const QString& reply, int& error, int& systemError,
                           BareResult kind)
{
    if (reply.isEmpty() || values.size() != 1)
        return;
    bool ok = false;
    const qulonglong value = values.at(0).toULongLong(&ok, 16);
    const bool success = ok && (kind == BareResult::NonZeroIsSuccess ? value != 0 : value == 0);
    error = success ? kCommandErrorNone : kCommandErrorCommandFailed;
    systemError = 0;
}

int IEscalationClient::closeProcess(int window)
{
    beginCommand(QStringLiteral("closeProcess"));
    if (mEnabled) {
        if (executeEscalationServiceCommand(request({QStringLiteral("CloseProcess"), QString::number(window)}))
                != kCommandErrorNoResponse)
            readBareResult(mReturnValues, mReply, mError, mSystemError, BareResult::NonZeroIsSuccess);
    } else {
        LOG_EVENT << "close process without VelmarClientService";
        closeProcessInternal(window);
        if (mError == kCommandErrorUnknown)
            mError = kCommandErrorNone;
    }
    return endCommand(QStringLiteral("closeProcess"));
}

int IEscalationClient::terminateProcess(int processId)
{
    beginCommand(QStringLiteral("terminateProcess"));
    if (mEnabled) {
        if (executeEscalationServiceCommand(request({QStringLiteral("TerminateProcess"), QString::number(processId)}))
                != kCommandErrorNoResponse)
            readBareResult(mReturnValues, mReply, mError, mSystemError, BareResult::NonZeroIsSuccess);
    } else {
        LOG_EVENT << "Executing process without VelmarClientService";
        terminateProcessInternal(processId);
        if (mError == kCommandErrorUnknown)
            mError = kCommandErrorNone;
    }
    return endCommand(QStringLiteral("terminateProcess"));
}

int IEscalationClient::injectLumoIntoProcess(int processId, int threadId)
{
    beginCommand(QStringLiteral("injectLumoIntoProcess"));
    if (mEnabled) {
        if (executeEscalationServiceCommand(request({QStringLiteral("InjectLumoIntoProcess"), QString::number(processId),
                                                     QString::number(threadId)}))
                != kCommandErrorNoResponse)
            readBareResult(mReturnValues, mReply, mError, mSystemError, BareResult::ZeroIsSuccess);
    } else {
        // Without the service nothing is injected; the target process is left alone.
        LOG_WARNING << "Escalation Service not running: could not execute injectLumoIntoProcess";
    }
    return endCommand(QStringLiteral("injectLumoIntoProcess"));
}

int IEscalationClient::createDirectory(const QString& path, const QString& accessControl)
{
    beginCommand(QStringLiteral("createDirectory"));
    if (mEnabled) {
        QStringList fields {QStringLiteral("CreateDirectory"), path};
        if (!accessControl.isEmpty())
            fields << accessControl;
        executeEscalationServiceCommand(request(fields));
    } else {
        createDirectoryFallback(path, accessControl);
        // A fall-back that worked is a success: callers read anything else as a failure.
        if (mError == kCommandErrorUnknown)
            mError = kCommandErrorNone;
    }
    return endCommand(QStringLiteral("createDirectory"));
}

int IEscalationClient::deleteDirectory(const QString& path)
{
    beginCommand(QStringLiteral("deleteDirectory"), false);
    if (mEnabled)
        executeEscalationServiceCommand(request({QStringLiteral("DeleteDirectory"), path}));
    else
        setErrors(kCommandErrorNotElevatedUser, 0);
    return endCommand(QStringLiteral("deleteDirectory"));
}

int IEscalationClient::createYarroCore()
{
    beginCommand(QStringLiteral("createYarroCore"), false);
    if (mEnabled)
        executeEscalationServiceCommand(request({QStringLiteral("createYarroCore")}));
    else
        setErrors(kCommandErrorNotElevatedUser, 0);
    return endCommand(QStringLiteral("createYarroCore"));
}

int IEscalationClient::deleteFile(const QString& path, QString& result)
{
    beginCommand(QStringLiteral("deleteFile"), false);
    executeEscalationServiceCommand(request({QStringLiteral("DeleteFile"), path}));
    result.clear();
    for (const QString& value : mReturnValues)
        if (!onlyDecimalDigits(value))
            result = value;
    if (result == QLatin1String("ADMIN"))
        result.clear();
    return endCommand(QStringLiteral("deleteFile"));
}

int IEscalationClient::setFilePermissions(KnownFile file)
{
    beginCommand(QStringLiteral("setFilePermissions"));
    if (mEnabled)
        executeEscalationServiceCommand(request({QStringLiteral("setFilePermissions"), QString::number(file)}));
    return endCommand(QStringLiteral("setFilePermissions"));
}

int IEscalationClient::setRegistryStringValue(RegistryStringValueTypes type, HKEY root, const QString& subKey,
                                              const QString& name, const QString& value)
{
    beginCommand(QStringLiteral("setRegistryStringValue"));
    if (mEnabled)
        executeEscalationServiceCommand(request(
            {QStringLiteral("setRegistryStringValue"), rootKeyText(root), subKey, name, value, stringTypeName(type)}));
    return endCommand(QStringLiteral("setRegistryStringValue"));
}

int IEscalationClient::setRegistryIntValue(RegistryIntValueTypes type, HKEY root, const QString& subKey,
                                           const QString& name, qint64 value, int base)
{
    beginCommand(QStringLiteral("setRegistryIntValue"));
    // The service reads the value in decimal only: any other base would store a wrong number.
    Q_UNUSED(base);
    if (mEnabled)
        executeEscalationServiceCommand(request({QStringLiteral("setRegistryIntValue"), rootKeyText(root), subKey, name,
                                                 QString::number(value, 10), intTypeName(type)}));
    return endCommand(QStringLiteral("setRegistryIntValue"));
}

int IEscalationClient::deleteRegistrySubKey(HKEY root, const QString& subKey)
{
    beginCommand(QStringLiteral("deleteRegistrySubKey"));
    if (mEnabled)
        executeEscalationServiceCommand(request({QStringLiteral("deleteRegistrySubKey"), rootKeyText(root), subKey}));
    return endCommand(QStringLiteral("deleteRegistrySubKey"));
}

int IEscalationClient::importHKCURegistryFile(const QString& path)
{
    beginCommand(QStringLiteral("importHKCURegistryFile"));
    if (mEnabled)
        executeEscalationServiceCommand(request({QStringLiteral("importHKCURegistryFile"), path}));
    return endCommand(QStringLiteral("importHKCURegistryFile"));
}

qint64 IEscalationClient::processCommand(const QString& name, const QString& text, const QString& logLead,
                                         const QString& executable, const QString& arguments,
                                         const QString& workingFolder, const QString& environment)
{
    beginCommand(name);
    // The arguments may carry tokens and the environment secrets: the log gets the request's
    // safe form (secret pieces hidden, environment names only).
    const QStringList safe = requestTextForLog(text).split(QLatin1Char('\n'));
    LOG_EVENT << logLead << executable << " args: " << safe.value(2) << " working path: " << workingFolder
              << " environment: " << safe.value(4);
    qint64 processId = 0;
    if (mEnabled) {
        if (executeEscalationServiceCommand(text) == kCommandErrorNone)
            processId = returnValueAsNumber(mReturnValues, 2);
    } else if (name == QLatin1String("executeProcess")) {
        LOG_EVENT << "Executing process without VelmarClientService";
        processId = executeProcessInternal(executable, arguments, workingFolder, environment);
        if (mError == kCommandErrorUnknown && processId != 0)
            mError = kCommandErrorNone;
    } else {
        LOG_WARNING << "Escalation Service not running: could not execute executeNonElevatedInteractiveProcess";
    }
    endCommand(name);
    return processId;
}

qint64 IEscalationClient::executeProcess(const QString& executable, const QString& arguments,
                                         const QString& workingFolder, const QString& environment,
                                         const QString& jobName)
{
    const QString text = QStringLiteral("ExecuteProcess\n%1\n%2\n%3\n%4\n%5\n%6")
                             .arg(executable, arguments, workingFolder, environment, jobName, QString(kNulSeparator));
    return processCommand(QStringLiteral("executeProcess"), text, QStringLiteral("Executing Process "), executable,
                          arguments, workingFolder, environment);
}

qint64 IEscalationClient::executeNonElevatedInteractiveProcess(const QString& executable, const QString& arguments,
                                                               const QString& workingFolder,
                                                               const QString& environment)
{
    const QString text = QStringLiteral("ExecuteNonElevatedInteractiveProcess\n%1\n%2\n%3\n%4\n%5")
                             .arg(executable, arguments, workingFolder, environment, QString(kNulSeparator));
    return processCommand(QStringLiteral("executeNonElevatedInteractiveProcess"), text,
                          QStringLiteral("Executing non-elevated interactive Process "), executable, arguments,
                          workingFolder, environment);
}

} // namespace Escalation
} // namespace Velmar
