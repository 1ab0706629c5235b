// Starting the programs that the client package brings (runtime installers, service installers,
// the legacy tool) from the elevated copy: they run with its rights, so only a program signed by
// the maker is started, and exactly the file that was checked.
#include "ThinSetup/util/PlatformHelpers.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Processes.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/UserProcess.h"
#include "services/crypto/CryptoService.h"
#include "services/log/Logger.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace ThinSetup {

namespace {

ThinSetupError launchFailed(oslayer::DWORD failure, const QString& executable, const QString& parameters)
{
    ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
    error.code = static_cast<qint32>(failure);
    THINSETUP_ERROR_CONTEXT(&error) << "Unable to launch process.  Executable: " << executable
                                    << " Args: " << parameters;
    return error;
}

// The program opened without following a link, as a regular file; -1 with the Windows error.
oslayer::UniqueFd openProgram(const QString& executable, oslayer::DWORD& failure)
{
    oslayer::UniqueFd fd(::open(QFile::encodeName(executable).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid()) {
        failure = errno == ENOENT ? oslayer::ERROR_FILE_NOT_FOUND : oslayer::ErrnoToWinError(errno);
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = oslayer::ERROR_ACCESS_DENIED;
        return oslayer::UniqueFd();
    }
    return fd;
}

} // namespace

ThinSetupError PlatformHelpers::launchVerifiedExecutableWithArgs(const QString& executable, const QString& folder,
                                                                 const QStringList& arguments, bool wait,
                                                                 bool elevate, int& exitCode)
{
    // Only the elevated copy starts package programs; it already has the rights, so `elevate`
    // asks for nothing more, and it always waits.
    Q_UNUSED(wait);
    Q_UNUSED(elevate);
    exitCode = 0;
    const QString parameters = quoteArguments(arguments).join(QLatin1Char(' '));
    LOG_EVENT << "Launching: " << executable << " Args: " << parameters;
    oslayer::DWORD failure = oslayer::ERROR_SUCCESS;
    const oslayer::UniqueFd program = openProgram(executable, failure);
    if (!program.isValid())
        return launchFailed(failure, executable, parameters);
    if (!Services::CryptoService::isValidYarroCertificate(QStringLiteral("/proc/self/fd/%1").arg(program.get()))) {
        ThinSetupError error(ThinSetupError::kInvalidCodeSignature);
        THINSETUP_ERROR_CONTEXT(&error) << "Program is not signed by the maker and is not started: " << executable;
        return error;
    }

    oslayer::UserToken self;
    self.uid = ::geteuid();
    oslayer::STARTUPINFOW startup;
    startup.imageFd = program.get();
    oslayer::PROCESS_INFORMATION information;
    QString commandLine = quoteArgument(executable);
    if (!parameters.isEmpty())
        commandLine += QLatin1Char(' ') + parameters;
    if (!oslayer::CreateProcessAsUserW(self, commandLine.toStdU16String(), 0, nullptr, folder.toStdU16String(),
                                       startup, information))
        return launchFailed(oslayer::GetLastError(), executable, parameters);

    oslayer::WaitForSingleObject(information.hUserProcess, oslayer::INFINITE);
    oslayer::DWORD code = 0;
    if (!oslayer::GetExitCodeProcess(information.hUserProcess, code)) {
        ThinSetupError error(ThinSetupError::kSystemError);
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to open process for monitoring.";
        return error;
    }
    exitCode = static_cast<int>(code);
    if (exitCode != 0)
        LOG_WARNING << "Process exited with code: " << exitCode;
    else
        LOG_EVENT << "Process exited with code: " << exitCode;
    return ThinSetupError::kNoError;
}

} // namespace ThinSetup
} // namespace Velmar
