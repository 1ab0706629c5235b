// The process commands that start programs: ExecuteProcess and
// ExecuteNonElevatedInteractiveProcess.
//
// ExecuteProcess starts only files the maker signed. The file is opened once, held against
// writers for the whole check, checked through that descriptor and started from it, so the file
// that runs is the file that was checked.

#include "services/escalation/CommandProcessorWin.h"

#include "services/escalation/CommandError.h"
#include "services/escalation/ProcessLaunch.h"
#include "services/escalation/StartedProcesses.h"
#include "services/crypto/CryptoService.h"
#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Files.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/UserProcess.h"

#include <QProcessEnvironment>

#include <fcntl.h>
#include <unistd.h>

namespace Velmar {
namespace Escalation {

namespace {

const QString kNeverStarted = QStringLiteral("YarroProxyInstaller.exe");

// Holds the program against writers: the layer's share mode keeps the project's own handles
// out, and a read lease holds off every other writer until the lock is closed.
bool lockForStart(const QString& target, oslayer::FileHandle& lock)
{
    lock = oslayer::CreateFileW(target.toStdU16String(), oslayer::GENERIC_READ, oslayer::FILE_SHARE_READ,
                                oslayer::OPEN_EXISTING, oslayer::FILE_ATTRIBUTE_NORMAL);
    if (!lock.valid())
        return false;
    oslayer::BY_HANDLE_FILE_INFORMATION information;
    if (!oslayer::GetFileInformationByHandle(lock, information) || !information.isRegularFile ||
        ::fcntl(lock.fd(), F_SETLEASE, F_RDLCK) != 0) {
        oslayer::SetLastError(oslayer::ERROR_SHARING_VIOLATION);
        lock.Close();
        return false;
    }
    return true;
}

} // namespace

QString CommandProcessorWin::processPath(const QString& path)
{
    // Paths of the process commands keep their form; only the separators and drive letters
    // become this system's.
    return QString::fromStdString(oslayer::MapWindowsPath(path.toStdString()));
}

bool CommandProcessorWin::shellExecuteProcess(QString exe, QString args, QString workDir, QString environment,
                                              unsigned int& pid, unsigned int& error, int imageFd)
{
    // 1. The service's own environment with the asked-for variables, for this one start: the
    // service itself keeps its environment as it is.
    std::vector<std::u16string> block;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& name : own.keys())
        block.push_back((name + QLatin1Char('=') + own.value(name)).toStdU16String());
    ProcessEnvironmentVariables(environment, block, ::geteuid() == 0);
    // 2. and 3. The shell's start of a program in the caller's session, as this account.
    oslayer::UserToken self;
    self.uid = ::geteuid();
    oslayer::STARTUPINFOW startup;
    startup.imageFd = imageFd;
    oslayer::PROCESS_INFORMATION information;
    QString commandLine = QLatin1Char('"') + QString(exe).remove(QLatin1Char('"')) + QLatin1Char('"');
    if (!args.isEmpty())
        commandLine += QLatin1Char(' ') + args;
    if (!oslayer::CreateProcessAsUserW(self, commandLine.toStdU16String(), 0, &block, workDir.toStdU16String(), startup,
                                       information)) {
        error = oslayer::GetLastError();
        return false;
    }
    StartedProcesses::add(static_cast<pid_t>(information.dwProcessId));
    UpdateProcessDACL(oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, information.dwProcessId));
    pid = information.dwProcessId;
    return true;
}

int CommandProcessorWin::executeProcess()
{
    unsigned int pid = 0;
    // 1.
    if (mArguments.size() < 2) {
        doError(kCommandErrorInvalidCommand, QStringLiteral("CommandProcessor::ExecuteProcess: Invalid command."), false);
        mResponseText += QStringLiteral("0\n");
        return mCommandError;
    }
    // 2.
    const QString exe = processPath(fieldValue(1));
    const QString args = fieldValue(2);
    const QString workDir = fieldValue(3).isEmpty() ? QString() : processPath(fieldValue(3));
    const QString environment = fieldValue(4);
    const QString job = mArguments.size() >= 6 ? mArguments.at(5) : QString();
    // 3.
    const QString target = QString(exe).remove(QLatin1Char('"'));
    oslayer::FileHandle lock;
    if (target.contains(kNeverStarted, Qt::CaseInsensitive)) {
        LOG_ERROR << "YarroProxyInstaller.exe is not allowed to be called via the service: " << target;
        mSystemError = 0;
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::ExecuteProcess: Could not lock target for signature verification"),
                false);
    } else if (!lockForStart(target, lock)) {
        // 4.
        LOG_ERROR << "Unable to lock file for signature verification: " << target
                  << " Error: " << static_cast<int>(oslayer::GetLastError());
        mSystemError = 0;
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::ExecuteProcess: Could not lock target for signature verification"),
                true);
    } else if (!Services::CryptoService::isValidYarroCertificate(QStringLiteral("/proc/self/fd/%1").arg(lock.fd()))) {
        // 5.
        LOG_ERROR << "Unable to execute non-Yarro signed file: " << target;
        mSystemError = 0;
        doError(kCommandErrorProcessInvalid, QStringLiteral("CommandProcessorWin::ExecuteProcess: Non-Yarro signed file."),
                false);
    } else {
        // 6.
        unsigned int error = 0;
        const bool asService = processExecutionMode();
        LOG_EVENT << "Starting " << target << (asService ? " on the user's session (CreateProcessAsUserW)"
                                                         : " in the caller's session (ShellExecuteExW)");
        const bool started = asService ? createProcessOnUserSession(exe, args, workDir, environment, pid, error, lock.fd())
                                       : shellExecuteProcess(exe, args, workDir, environment, pid, error, lock.fd());
        if (!started) {
            pid = 0;
            mSystemError = static_cast<int>(error);
            doError(kCommandErrorCommandFailed,
                    asService ? QStringLiteral("CommandProcessorWin::ExecuteProcess: CreateProcessAsUserW failed")
                              : QStringLiteral("CommandProcessorWin::ExecuteProcess: ShellExecuteExW failed"),
                    true);
        } else {
            // 7.
            if (!job.isEmpty())
                addToJob(job, pid);
            doSuccess();
        }
    }
    lock.Close();
    // 8.
    mResponseText += QString::number(static_cast<qulonglong>(pid), 16) + QLatin1Char('\n');
    return mCommandError;
}

void CommandProcessorWin::addToJob(const QString& name, unsigned int pid)
{
    const oslayer::JobHandle job = oslayer::CreateJobObjectW(name.toStdU16String());
    if (!job.isValid()) {
        LOG_WARNING << "Unable to open job " << name;
        return;
    }
    const oslayer::ProcessHandle process = oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
    if (!process.isValid()) {
        LOG_WARNING << "Unable to open process to add to job " << name;
        return;
    }
    if (!oslayer::AssignProcessToJobObject(job, process))
        LOG_WARNING << "Error: Unable to add process to job monitoring object. LastError: "
                    << static_cast<int>(oslayer::GetLastError());
}

} // namespace Escalation
} // namespace Velmar
