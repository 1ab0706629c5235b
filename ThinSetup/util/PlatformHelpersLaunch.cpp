// Starting processes: plainly, through the elevation prompt, or through the privileged service.
#include "ThinSetup/util/PlatformHelpers.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Processes.h"
#include "oslayer/ShellExecute.h"
#include "oslayer/TrustedProgram.h"
#include "oslayer/UserProcess.h"

#include "oslayer/UniqueFd.h"

#include "services/crypto/CryptoService.h"
#include "services/escalation/IEscalationClient.h"
#include "services/log/Logger.h"
#include "services/log/LoggerFilter.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace Velmar {
namespace ThinSetup {

namespace {

// The classic limits of ShellExecuteEx's texts, in characters without the terminating zero.
constexpr int kMaxPathCharacters = 259;
constexpr int kMaxArgumentCharacters = 2046;

using EscalationClientPtr = std::unique_ptr<Escalation::IEscalationClient>;

QString argumentText(const QStringList& arguments)
{
    return PlatformHelpers::quoteArguments(arguments).join(QLatin1Char(' '));
}

// What may be logged or sent of a command line: arguments holding tokens are left out.
QString loggableText(const QString& text)
{
    return Services::LoggerFilter::WithoutSecretPieces(text);
}

bool needsQuoting(const QString& text)
{
    if (text.isEmpty())
        return true;
    for (const QChar c : text)
        if (c == QLatin1Char(' ') || c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('\t') ||
            c == QLatin1Char('\n') || c == QLatin1Char('\v'))
            return true;
    return false;
}

// Steps 2 and 3 shared by both service launchers: the client, enabled, with its service running.
ThinSetupError startEscalationClient(const QStringList& arguments, EscalationClientPtr& client)
{
    client.reset(Escalation::IEscalationClient::createEscalationClient());
    if (!client) {
        ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to start escalation service.  Result: " << -1;
        return error;
    }
    client->enableEscalationService(true);
    const bool serviceOnly =
        arguments.contains(QStringLiteral("-AutoStart")) && arguments.contains(QStringLiteral("/Silent"));
    const int started = client->checkIsRunningElevatedAndUACOK(serviceOnly);
    if (started != 0) {
        ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
        error.code = started;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to start escalation service.  Result: " << started;
        return error;
    }
    return ThinSetupError::kNoError;
}

ThinSetupError waitForServiceProcess(qint64 pid, int& exitCode)
{
    oslayer::ProcessHandle process = oslayer::OpenProcess(
        oslayer::SYNCHRONIZE | oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, static_cast<oslayer::DWORD>(pid));
    if (!process.isValid()) {
        ThinSetupError error(ThinSetupError::kSystemError);
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to open process for monitoring.  PID: " << pid;
        return error;
    }
    oslayer::WaitForSingleObject(process, oslayer::INFINITE);
    oslayer::DWORD code = 0;
    if (!oslayer::GetExitCodeProcess(process, code)) {
        // An exit code that cannot be read is no success of the program.
        ThinSetupError error(ThinSetupError::kSystemError);
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to read the exit code of process.  PID: " << pid;
        return error;
    }
    exitCode = static_cast<int>(code);
    LOG_EVENT << "Process exited with code: " << exitCode;
    return ThinSetupError::kNoError;
}

// The own path's folder with its final separator, the telemetry record and the arguments for
// the elevated copy.
QString ownFolderWithSeparator(const QString& path)
{
    const int last = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.left(last + 1);
}

QStringList elevatedArguments(const QString& ownPath, const QStringList& arguments, bool throughService)
{
    QStringList all = arguments;
    all.prepend(QStringLiteral("/Elevated"));
    const QString commandLine = loggableText(ownPath + QLatin1Char(' ') + all.join(QLatin1Char(' ')));
    GetTelemetryInterface()->Metric_THINSETUP_ELEVATION_REQUEST(throughService, commandLine.toUtf8().constData());
    return all;
}

} // namespace

QString PlatformHelpers::quoteArgument(const QString& text)
{
    // An empty text and one with blanks are quoted too, so that each stays one argument.
    if (!needsQuoting(text))
        return text;
    QString quoted(QLatin1Char('"'));
    int backslashes = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
        } else if (c == QLatin1Char('"')) {
            quoted += QString(backslashes + 1, QLatin1Char('\\'));
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        quoted += c;
    }
    quoted += QString(backslashes, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

QStringList PlatformHelpers::quoteArguments(const QStringList& arguments)
{
    QStringList quoted;
    quoted.reserve(arguments.size());
    for (const QString& argument : arguments)
        quoted << quoteArgument(argument);
    return quoted;
}

namespace {

ThinSetupError launchWithImage(const QString& executable, const QString& folder, const QStringList& arguments,
                               bool wait, bool elevate, int imageFd, int& exitCode,
                               oslayer::ShellProcess* started = nullptr)
{
    exitCode = 0;
    const QString parameters = argumentText(arguments);
    // A cut path or argument list would start something else than asked for.
    if (executable.size() > kMaxPathCharacters || folder.size() > kMaxPathCharacters ||
        parameters.size() > kMaxArgumentCharacters) {
        ThinSetupError error(ThinSetupError::kInternalParameterError);
        THINSETUP_ERROR_CONTEXT(&error) << "Launch parameters too long.  Executable: " << executable;
        return error;
    }
    oslayer::SHELLEXECUTEINFOW info;
    info.fMask = oslayer::SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = elevate ? u"runas" : u"";
    info.lpFile = executable.toStdU16String();
    info.lpParameters = parameters.toStdU16String();
    info.lpDirectory = folder.toStdU16String();
    info.nShow = oslayer::SW_SHOWNORMAL;
    info.imageFd = imageFd;
    LOG_EVENT << "Launching: " << executable << " Args: " << loggableText(parameters);
    if (!oslayer::ShellExecuteExW(info)) {
        const oslayer::DWORD failure = oslayer::GetLastError();
        if (failure == oslayer::ERROR_CANCELLED) {
            ThinSetupError error(ThinSetupError::kLaunchExecutableFailedUserCanceled);
            error.code = static_cast<qint32>(failure);
            error.retryable = 1;
            THINSETUP_ERROR_CONTEXT(&error) << "User canceled UAC prompt.  (Or timed out)  Executable: " << executable;
            return error;
        }
        ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
        error.code = static_cast<qint32>(failure);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to launch process.  Executable: " << executable
                                        << " Args: " << loggableText(parameters);
        return error;
    }
    if (!wait) {
        if (started)
            *started = std::move(info.hProcess);
        return ThinSetupError::kNoError;
    }
    // The launch handle itself answers, so an exit code is never read from a wrong process.
    oslayer::WaitForSingleObject(info.hProcess, oslayer::INFINITE);
    oslayer::DWORD code = 0;
    if (!oslayer::GetExitCodeProcess(info.hProcess, code)) {
        ThinSetupError error(ThinSetupError::kSystemError);
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to open process for monitoring.";
        return error;
    }
    exitCode = static_cast<int>(code);
    LOG_EVENT << "Process exited with code: " << exitCode;
    return ThinSetupError::kNoError;
}

} // namespace

ThinSetupError PlatformHelpers::launchExecutableWithArgs(const QString& executable, const QString& folder,
                                                         const QStringList& arguments, bool wait, bool elevate,
                                                         int& exitCode)
{
    return launchWithImage(executable, folder, arguments, wait, elevate, -1, exitCode);
}

namespace {

// A copy of the open folder `folder` for a start to run in (by its /proc name): the start puts
// the program's image at the first descriptor after the standard ones, and the folder stays clear
// of it.
ThinSetupError holdFolderForStart(const oslayer::UniqueFd& folder, const QString& executable, oslayer::UniqueFd& held)
{
    held.reset(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 10));
    if (held.isValid())
        return ThinSetupError::kNoError;
    ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
    error.code = static_cast<qint32>(oslayer::ErrnoToWinError(errno));
    THINSETUP_ERROR_CONTEXT(&error) << "Unable to hold the program's folder.  Executable: " << executable;
    return error;
}

// The verified launches' check and start of the program open as `image` (`openError`: the errno of
// its open when it failed).
ThinSetupError launchVerifiedImage(const oslayer::UniqueFd& image, int openError, const QString& executable,
                                   const QString& folder, const QStringList& arguments, bool wait, bool elevate,
                                   int& exitCode, oslayer::ShellProcess* started)
{
    exitCode = 0;
    struct stat info {};
    const bool regular = image.isValid() && ::fstat(image.get(), &info) == 0 && S_ISREG(info.st_mode);
    if (!image.isValid() && openError == ENOENT) {
        ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
        error.code = static_cast<qint32>(oslayer::ERROR_FILE_NOT_FOUND);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to launch process.  Executable: " << executable
                                        << " Args: " << loggableText(argumentText(arguments));
        return error;
    }
    // The descriptor is what is checked and what is started.
    if (!regular || !Services::CryptoService::isValidYarroCertificate(
                        QStringLiteral("/proc/self/fd/%1").arg(image.get()))) {
        ThinSetupError error(ThinSetupError::kInvalidCodeSignature);
        THINSETUP_ERROR_CONTEXT(&error) << "Refusing to launch a program without a valid signature.  Executable: "
                                        << executable;
        return error;
    }
    return launchWithImage(executable, folder, arguments, wait, elevate, image.get(), exitCode, started);
}

} // namespace

ThinSetupError PlatformHelpers::launchVerifiedExecutableWithArgs(const QString& executable, const QString& folder,
                                                                 const QStringList& arguments, bool wait,
                                                                 bool elevate, int& exitCode,
                                                                 oslayer::ShellProcess* started)
{
    const QByteArray path = QFile::encodeName(executable);
    oslayer::UniqueFd image(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    const int openError = errno;
    return launchVerifiedImage(image, openError, executable, folder, arguments, wait, elevate, exitCode, started);
}

ThinSetupError PlatformHelpers::launchVerifiedExecutableInFolder(int heldFolder, const QString& shownFolder,
                                                                 const QString& relative, const QString& name,
                                                                 const QStringList& arguments, int& exitCode)
{
    exitCode = 0;
    const QString folderText = relative.isEmpty() ? QDir::cleanPath(shownFolder)
                                                  : QDir::cleanPath(shownFolder) + QLatin1Char('/') + relative;
    const QString executable = folderText + QLatin1Char('/') + name;
    // The folder is entered from the one held, never by its name again: whatever the name of the
    // held folder, or of one above it, names by now, the folder checked is the one the program
    // comes from and runs in.
    const bool plainName = !relative.contains(QLatin1Char('/')) && relative != QLatin1String(".") &&
                           relative != QLatin1String("..");
    oslayer::UniqueFd opened;
    if (plainName)
        opened.reset(relative.isEmpty() ? ::fcntl(heldFolder, F_DUPFD_CLOEXEC, 0)
                                        : ::openat(heldFolder, QFile::encodeName(relative).constData(),
                                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!opened.isValid() || ::fstat(opened.get(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
        error.code = static_cast<qint32>(oslayer::ERROR_ACCESS_DENIED);
        THINSETUP_ERROR_CONTEXT(&error) << "Refusing to launch a program from a folder that is not this account's "
                                           "alone.  Executable: "
                                        << executable;
        return error;
    }
    oslayer::UniqueFd image(
        ::openat(opened.get(), QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    const int openError = errno;
    if (image.isValid() && (::fstat(image.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0)) {
        ThinSetupError error(ThinSetupError::kInvalidCodeSignature);
        THINSETUP_ERROR_CONTEXT(&error) << "Refusing to launch a program that others may change.  Executable: "
                                        << executable;
        return error;
    }
    // The program starts in the folder that was checked.
    oslayer::UniqueFd held;
    ThinSetupError error = holdFolderForStart(opened, executable, held);
    if (!error.isNoError())
        return error;
    return launchVerifiedImage(image, openError, executable, QStringLiteral("/proc/self/fd/%1").arg(held.get()),
                               arguments, true, false, exitCode, nullptr);
}

ThinSetupError PlatformHelpers::openAccountsProgram(const QString& executable, oslayer::UniqueFd& image,
                                                    oslayer::UniqueFd& folder)
{
    std::string why;
    image = oslayer::OpenTrustedProgram(QFile::encodeName(executable).toStdString(), &why, &folder);
    if (image.isValid())
        return ThinSetupError::kNoError;
    struct stat info {};
    const bool missing = ::lstat(QFile::encodeName(executable).constData(), &info) != 0 && errno == ENOENT;
    ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
    error.code = static_cast<qint32>(missing ? oslayer::ERROR_FILE_NOT_FOUND : oslayer::ERROR_ACCESS_DENIED);
    THINSETUP_ERROR_CONTEXT(&error) << (missing ? "Unable to launch process.  Executable: "
                                                : "Refusing to launch a program that another account could change.  "
                                                  "Executable: ")
                                    << executable << " ; " << QString::fromStdString(why);
    return error;
}

ThinSetupError PlatformHelpers::launchOpenedExecutableWithArgs(const QString& executable,
                                                               const oslayer::UniqueFd& image,
                                                               const oslayer::UniqueFd& folder,
                                                               const QStringList& arguments)
{
    oslayer::UniqueFd held;
    ThinSetupError error = holdFolderForStart(folder, executable, held);
    if (!error.isNoError())
        return error;
    int exitCode = 0;
    return launchWithImage(executable, QStringLiteral("/proc/self/fd/%1").arg(held.get()), arguments, false, false,
                           image.get(), exitCode);
}

ThinSetupError PlatformHelpers::launchExecutableWithArgsUsingService(const QString& executable, const QString& folder,
                                                                     const QStringList& arguments, int& exitCode)
{
    exitCode = 0;
    const QString parameters = argumentText(arguments);
    LOG_EVENT << "Launching: " << executable << " Args: " << loggableText(parameters);
    EscalationClientPtr client;
    ThinSetupError error = startEscalationClient(arguments, client);
    if (!error.isNoError())
        return error;
    const qint64 pid = client->executeProcess(executable, parameters, folder, QString(), QString());
    if (pid == 0) {
        error = ThinSetupError::kLaunchExecutableFailed;
        error.code = client->getError();
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to execute process using escalation service.  Error: "
                                        << error.code;
        return error;
    }
    LOG_EVENT << "Successfully launched elevated process with PID: " << pid;
    client->stopService(false);
    return waitForServiceProcess(pid, exitCode);
}

ThinSetupError PlatformHelpers::launchNonElevatedExecutableWithArgsUsingService(const QString& executable,
                                                                                const QString& folder,
                                                                                const QStringList& arguments)
{
    const QString parameters = argumentText(arguments);
    LOG_EVENT << "Launching: " << executable << " Args: " << loggableText(parameters);
    EscalationClientPtr client;
    ThinSetupError error = startEscalationClient(arguments, client);
    if (!error.isNoError())
        return error;
    const qint64 pid = client->executeNonElevatedInteractiveProcess(executable, parameters, folder, QString());
    if (pid == 0) {
        error = ThinSetupError::kLaunchExecutableFailed;
        error.code = client->getError();
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to execute process using escalation service.  Error: "
                                        << error.code;
        return error;
    }
    LOG_EVENT << "Successfully launched non-elevated process with PID: " << pid;
    client->stopService(false);
    return ThinSetupError::kNoError;
}

ThinSetupError PlatformHelpers::launchElevatedThinSetup(const QStringList& arguments, bool wait, bool elevate,
                                                        int& exitCode)
{
    const QString ownPath = getThinSetupPath();
    const QStringList all = elevate ? elevatedArguments(ownPath, arguments, false) : arguments;
    return launchExecutableWithArgs(ownPath, ownFolderWithSeparator(ownPath), all, wait, elevate, exitCode);
}

ThinSetupError PlatformHelpers::launchElevatedThinSetupUsingService(const QStringList& arguments, bool wait,
                                                                    int& exitCode)
{
    Q_UNUSED(wait); // the service launcher always waits
    const QString ownPath = getThinSetupPath();
    const QStringList all = elevatedArguments(ownPath, arguments, true);
    return launchExecutableWithArgsUsingService(ownPath, ownFolderWithSeparator(ownPath), all, exitCode);
}

} // namespace ThinSetup
} // namespace Velmar
