// Deleting files that other processes hold: the delete lock, ending holders, elevated deletion.
#include "ThinSetup/util/PlatformHelpers.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Account.h"
#include "oslayer/FileAttributes.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Processes.h"
#include "oslayer/Sync.h"

#include "services/escalation/IEscalationClient.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace Velmar {
namespace ThinSetup {

namespace {

constexpr int kDeleteLockAttempts = 40;
constexpr oslayer::DWORD kDeleteLockRetryMs = 250;
std::atomic<int> gDeleteLockRetryWaitForTest {-1};

// The process-wide client for elevated deletes. Made on first need and kept until the program
// ends; the clean-up at exit then asks its service to stop before deleting it. That clean-up uses
// the logger and the timing records, which are statics of their own: it is registered with
// atexit once the client has been made (and has used them), so that it runs before any of them is
// destroyed, whatever order the libraries' statics were made in.
class ElevatedDeleteClient {
public:
    static Escalation::IEscalationClient* get()
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (!sClient) {
            sClient = Escalation::IEscalationClient::createEscalationClient();
            if (sClient) {
                sClient->enableEscalationService(false);
                std::atexit(&ElevatedDeleteClient::cleanUp);
            }
        }
        return sClient;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex* lock = new std::mutex; // never destroyed: the clean-up takes it at exit
        return *lock;
    }
    static void cleanUp()
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (sClient) {
            sClient->stopService(true);
            delete sClient;
            sClient = nullptr;
        }
    }

    static Escalation::IEscalationClient* sClient;
};

Escalation::IEscalationClient* ElevatedDeleteClient::sClient = nullptr;

bool isLockViolation(oslayer::DWORD error)
{
    return error == oslayer::ERROR_ACCESS_DENIED || error == oslayer::ERROR_SHARING_VIOLATION ||
           error == oslayer::ERROR_LOCK_VIOLATION;
}

bool isBusy(oslayer::DWORD error)
{
    return error == oslayer::ERROR_NETWORK_BUSY || error == oslayer::ERROR_BUSY;
}

// Ends the holders of `path` in order; the description of the first that could not be ended.
QString killHolders(const QString& path)
{
    QList<EnvUtils::FileLockProcessInfo> holders;
    QString rebootReason, summary;
    if (!EnvUtils::GetFileInUseDetails(path, rebootReason, summary, holders))
        return QString();
    for (const EnvUtils::FileLockProcessInfo& holder : holders) {
        if (!PlatformHelpers::killProcess(holder.processId).isNoError())
            return holder.toString();
        LOG_WARNING << "Sharing violation on file: " << path << " ; Killed process: " << holder.toString();
    }
    return QString();
}

ThinSetupError deleteElevated(const QString& path)
{
    ThinSetupError error(ThinSetupError::kNoError);
    Escalation::IEscalationClient* client = ElevatedDeleteClient::get();
    if (!client) {
        error = ThinSetupError::kLaunchExecutableFailed;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to obtain delete lock for file: " << path
                                        << " - Failed elevated deletion. No escalation service available";
        return error;
    }
    THINSETUP_ERROR_CONTEXT(&error) << "Unable to obtain delete lock for file: " << path
                                    << " - Trying elevated deletion.";
    LOG_ERROR << "Unable to lock all updated files for deletion - trying elevated deletion!";
    const int started = client->checkIsRunningElevatedAndUACOK(false);
    if (started != 0) {
        error = ThinSetupError::kLaunchExecutableFailed;
        error.code = started;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to start escalation service.  Result: " << started;
        return error;
    }
    const QString reason = QStringLiteral("Trying elevated deleteFile (%1)").arg(path);
    QString result;
    const int commandResult = client->deleteFile(path, result);
    if (!Escalation::IEscalationClient::evaluateEscalationResult(reason, QStringLiteral("deleteFile"), commandResult,
                                                                 client->getSystemError())) {
        error = ThinSetupError::kFileDeleteElevatedError;
        error.code = client->getError();
        error.text = result;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to delete file elevated using escalation service.  Error: "
                                        << error.code << " (" << reason << "): " << result;
    }
    return error;
}

} // namespace

ThinSetupError PlatformHelpers::killProcess(qint64 processId)
{
    ThinSetupError error(ThinSetupError::kNoError);
    if (processId == static_cast<qint64>(oslayer::GetCurrentProcessId())) {
        error = ThinSetupError::kTerminateProcessFailed;
        error.code = 0;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to kill process: " << processId << " ; Can't kill self.";
        return error;
    }
    oslayer::ProcessHandle process =
        oslayer::OpenProcess(oslayer::PROCESS_TERMINATE, false, static_cast<oslayer::DWORD>(processId));
    if (!process.isValid()) {
        error = ThinSetupError::kOpenProcessFailed;
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to open process for termination: " << processId << " ; "
                                        << error.code;
        return error;
    }
    if (!oslayer::TerminateProcess(process, 0)) {
        error = ThinSetupError::kTerminateProcessFailed;
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to kill process: " << processId << " ; " << error.code;
    }
    return error;
}

void PlatformHelpers::setDeleteLockRetryWaitForTest(int milliseconds)
{
    gDeleteLockRetryWaitForTest.store(milliseconds);
}

ThinSetupError PlatformHelpers::getFileDeleteHandle(const QString& path, oslayer::FileHandle& handle)
{
    handle = oslayer::FileHandle();
    const std::u16string file = path.toStdU16String();
    oslayer::SetFileAttributesW(file, oslayer::FILE_ATTRIBUTE_NORMAL);
    oslayer::DWORD lastError = 0;
    QString holder;
    bool askedForHolders = false;
    for (int attempt = 1; attempt <= kDeleteLockAttempts; ++attempt) {
        handle = oslayer::CreateFileW(file, oslayer::GENERIC_READ | oslayer::GENERIC_WRITE, oslayer::FILE_SHARE_DELETE,
                                      oslayer::OPEN_EXISTING, oslayer::FILE_ATTRIBUTE_NORMAL);
        if (handle.valid())
            return ThinSetupError::kNoError;
        lastError = oslayer::GetLastError();
        if (lastError == oslayer::ERROR_FILE_NOT_FOUND)
            return ThinSetupError::kNoError;
        LOG_ERROR << "File couldn't be locked for deletion: " << path << " ; " << static_cast<qint64>(lastError);
        if (isLockViolation(lastError)) {
            if (!askedForHolders) {
                askedForHolders = true;
                holder = killHolders(path);
            }
        } else if (isBusy(lastError)) {
            holder.clear();
        } else {
            holder.clear();
            break;
        }
        LOG_WARNING << "Waiting and trying again. Attempt #" << attempt;
        const int testWait = gDeleteLockRetryWaitForTest.load();
        oslayer::Sleep(testWait >= 0 ? static_cast<oslayer::DWORD>(testWait) : kDeleteLockRetryMs);
    }
    ThinSetupError error(ThinSetupError::kFileDeleteError);
    error.code = static_cast<qint32>(lastError);
    error.text = holder;
    auto context = THINSETUP_ERROR_CONTEXT(&error);
    context << "File couldn't be locked for deletion: " << path << " ; " << error.code;
    if (!holder.isEmpty())
        context << QStringLiteral(" ; Unable to kill process %1").arg(holder);
    return error;
}

ThinSetupError PlatformHelpers::deleteFileRobust(const QString& path)
{
    if (path.isEmpty())
        return ThinSetupError::kInternalParameterError;
    QFile file(path);
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return ThinSetupError::kNoError;
    if (file.remove())
        return ThinSetupError::kNoError;
    LOG_WARNING << "Unable to remove file: " << path << " SysErr: " << file.errorString()
                << "; Trying to modify permissions.";
    oslayer::SetFileAttributesW(path.toStdU16String(), oslayer::FILE_ATTRIBUTE_NORMAL);
    if (file.remove()) {
        LOG_EVENT << "Succeeded in deleting file after changing permissions.";
        return ThinSetupError::kNoError;
    }
    oslayer::FileHandle handle;
    const ThinSetupError locked = getFileDeleteHandle(path, handle);
    if (!locked.isNoError())
        return deleteElevated(path);
    if (!handle.valid())
        return ThinSetupError::kNoError;
    const bool deleted = oslayer::DeleteFileW(path.toStdU16String());
    const qint32 deleteError = static_cast<qint32>(oslayer::GetLastError());
    handle.Close();
    if (deleted)
        return ThinSetupError::kNoError;
    ThinSetupError error(ThinSetupError::kFileDeleteError);
    error.code = deleteError;
    THINSETUP_ERROR_CONTEXT(&error) << "File couldn't be deleted after being locked (?): " << path << " ; "
                                    << deleteError;
    return error;
}

ThinSetupError PlatformHelpers::deletePathRobust(const QString& folder)
{
    if (folder.isEmpty())
        return ThinSetupError::kInternalParameterError;
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink()) {
        LOG_WARNING << "Path didn't exist: " << folder;
        return ThinSetupError::kNoError;
    }
    // Links inside the tree are files of it: they are removed themselves, never followed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next();
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        LOG_EVENT << "Removing: " << path;
        ThinSetupError error = deleteFileRobust(it.filePath());
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to delete file: " << path;
            return error;
        }
    }
    if (!QDir(folder).removeRecursively())
        LOG_WARNING << "Unable to remove empty folders at: " << info.absoluteFilePath();
    return ThinSetupError::kNoError;
}

} // namespace ThinSetup
} // namespace Velmar
