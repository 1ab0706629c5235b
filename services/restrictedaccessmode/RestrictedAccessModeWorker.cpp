#include "services/restrictedaccessmode/RestrictedAccessModeWorker.h"

#include "services/escalation/IEscalationClient.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ExitCode.h"
#include "oslayer/ShellExecute.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

namespace {

// The service program answers 1 exactly when it switched the mode.
constexpr int kSwitchedExitCode = 1;

} // namespace

RestrictedAccessModeWorker::RestrictedAccessModeWorker(QThread* thread, bool enable,
                                                       std::shared_ptr<std::atomic<bool>> running)
    : mThread(thread), mEnable(enable), mRunning(std::move(running))
{
}

RestrictedAccessModeWorker::~RestrictedAccessModeWorker() = default;

void RestrictedAccessModeWorker::started()
{
    // 1. The switch.
    const QString parameters = mEnable ? QStringLiteral("/enableRestrictedAccessMode")
                                       : QStringLiteral("/disableRestrictedAccessMode");
    // 2. The service program beside this one.
    const QString file = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator()
        + QStringLiteral("VelmarClientService.exe");
    // 3. and 4.
    emit finished(executeShell(file, QString(), parameters));
}

bool RestrictedAccessModeWorker::executeShell(const QString& file, const QString& directory,
                                              const QString& parameters)
{
    oslayer::SHELLEXECUTEINFOW info;
    info.fMask = oslayer::SEE_MASK_NOCLOSEPROCESS | oslayer::SEE_MASK_FLAG_NO_UI;
    info.lpVerb = QStringLiteral("open").toStdU16String();
    info.lpFile = file.toStdU16String();
    info.lpParameters = parameters.toStdU16String();
    info.lpDirectory = directory.toStdU16String();
    info.nShow = oslayer::SW_SHOWNORMAL;
    if (!oslayer::ShellExecuteExW(info)) {
        LOG_ERROR << "Execute Shell " << file << " returned error: " << oslayer::GetLastError();
        return false;
    }
    if (!info.hProcess)
        return false;
    oslayer::WaitForSingleObject(info.hProcess, oslayer::INFINITE);
    LOG_DEBUG << "Execute Shell " << file << " sucess. Process ID: " << info.hProcess.processId();
    oslayer::DWORD exitCode = 0;
    if (oslayer::GetExitCodeProcess(info.hProcess, exitCode))
        LOG_DEBUG << file << " exited with code: " << exitCode;
    // Only the service's own success code counts: a crash or a killed program is no switch.
    return oslayer::ExitCodeEquals(static_cast<int>(exitCode), kSwitchedExitCode);
}

void RestrictedAccessModeWorker::onFinished(bool ok)
{
    if (ok) {
        RestrictedAccessModeService::instance()->setRestrictedAccessMode(mEnable);
        Velmar::Services::writeSetting(Velmar::Services::SETTING_RestrictedAccessMode,
                                       Velmar::Services::Variant(mEnable));
        // A client that can no longer open the pipe stops trying to use it.
        Velmar::Escalation::IEscalationClient::sGlobalEnableEscalationService =
            !EnvUtils::isAccessToEscalationServiceDenied();
    }
    mThread = nullptr;
    mRunning->store(false, std::memory_order_release);
}
