#include "services/escalation/EscalationTasks.h"

#include "services/log/Logger.h"

#include "oslayer/EnvironmentVariable.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Processes.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SecurityInformation.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/ShellDirectory.h"
#include "oslayer/ShellExecute.h"
#include "oslayer/Windows.h"

#include <QStringList>
#include <QThreadPool>

#include <mutex>
#include <utility>
#include <vector>

namespace Velmar {
namespace Escalation {

namespace {

constexpr unsigned kTerminateExitCode = 62097;
const QChar kEnvironmentSeparator(0x001F);

// Environment items that travel with one launch are set only around it, one launch at a time, and
// the caller's own values come back afterwards.
std::mutex gEnvironmentLock;

// The hand-overs between a task's caller and the pool's thread. One for every task, made before
// any thread: a lock made with the task, on the caller's stack, would itself reach the pool's
// thread by the pool's hand-over alone.
std::mutex gHandOverLock;

class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const QString& environment)
    {
        for (const QString& item : environment.split(kEnvironmentSeparator, Qt::KeepEmptyParts)) {
            const QStringList parts = item.split(QLatin1Char('='));
            if (parts.size() != 2) {
                // Only the name part: the value may be a secret.
                LOG_ERROR << "Couldn't split environment key/value pair from:" << item.section(QLatin1Char('='), 0, 0);
                continue;
            }
            const QByteArray name = parts.at(0).toLocal8Bit();
            const bool had = qEnvironmentVariableIsSet(name.constData());
            mSaved.push_back({name, had ? qgetenv(name.constData()) : QByteArray(), had});
            oslayer::SetEnvironmentVariableA(name.constData(), parts.at(1).toLocal8Bit().constData());
        }
    }
    ~ScopedEnvironment()
    {
        for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it)
            oslayer::SetEnvironmentVariableA(it->name.constData(), it->had ? it->value.constData() : nullptr);
    }

private:
    struct Saved {
        QByteArray name;
        QByteArray value;
        bool had;
    };
    std::vector<Saved> mSaved;
};

} // namespace

void EscalationTask::runOn(QThreadPool* pool)
{
    // Held until the wait lets it go: the run takes it only after everything the caller did so far.
    std::unique_lock<std::mutex> lock(gHandOverLock);
    pool->start(this, 0);
    mFinished.wait(lock, [this] { return mDone; });
}

void EscalationTask::run()
{
    {
        // Free once the caller waits: what it set before the start comes before the work.
        const std::lock_guard<std::mutex> lock(gHandOverLock);
    }
    const int windowsError = perform();
    // Told under the lock: the caller may go on to destroy the task as soon as it has it.
    const std::lock_guard<std::mutex> lock(gHandOverLock);
    mWindowsError = windowsError;
    mDone = true;
    mFinished.notify_all();
}

int CreateDirectoryTask::perform()
{
    int result = oslayer::SHCreateDirectoryExW(mPath.toStdU16String());
    if ((result == static_cast<int>(oslayer::ERROR_SUCCESS)) && !mAccessControl.isEmpty()) {
        // A text that does not convert leaves the folder with default security.
        oslayer::SecurityDescriptorPtr descriptor;
        if (oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(mAccessControl.toStdU16String(), 1,
                                                                          descriptor)
            && descriptor->hasDacl)
            result = static_cast<int>(oslayer::SetNamedSecurityInfoW(
                mPath.toStdU16String(), oslayer::SE_FILE_OBJECT, oslayer::DACL_SECURITY_INFORMATION, nullptr,
                nullptr, &descriptor->dacl, nullptr));
    }
    if (result == static_cast<int>(oslayer::ERROR_ALREADY_EXISTS))
        result = 0;
    return result;
}

int ExecuteProcessTask::perform()
{
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(gEnvironmentLock);
        const ScopedEnvironment environment(mEnvironment);
        oslayer::SHELLEXECUTEINFOW info;
        info.fMask = oslayer::SEE_MASK_NOCLOSEPROCESS | oslayer::SEE_MASK_FLAG_NO_UI;
        info.lpVerb = u"open";
        info.lpFile = mExecutable.toStdU16String();
        info.lpParameters = mArguments.toStdU16String();
        info.lpDirectory = mWorkingFolder.toStdU16String();
        info.nShow = oslayer::SW_SHOWNORMAL;
        if (oslayer::ShellExecuteExW(info)) {
            if (info.hProcess.valid())
                mProcessId = info.hProcess.processId();
        } else {
            error = static_cast<int>(oslayer::GetLastError());
        }
    }
    return error;
}

int TerminateProcessTask::perform()
{
    int error = 0;
    oslayer::ProcessHandle process =
        oslayer::OpenProcess(oslayer::PROCESS_TERMINATE, false, static_cast<oslayer::DWORD>(mProcessId));
    // The process is killed outright here; the exit code it would carry is only logged.
    if (!process.isValid() || !oslayer::TerminateProcess(process, kTerminateExitCode))
        error = static_cast<int>(oslayer::GetLastError());
    else
        LOG_EVENT << "Terminated process " << mProcessId << " with exit code " << static_cast<int>(kTerminateExitCode);
    process.close();
    return error;
}

int CloseProcessTask::perform()
{
    int error = 0;
    const auto window = reinterpret_cast<oslayer::HWND>(static_cast<quintptr>(static_cast<unsigned>(mWindow)));
    if (!oslayer::PostMessageW(window, oslayer::WM_CLOSE, 0, 0))
        error = static_cast<int>(oslayer::GetLastError());
    return error;
}

} // namespace Escalation
} // namespace Velmar
