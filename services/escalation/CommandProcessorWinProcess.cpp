// The process commands that act on running processes and windows: CloseProcess,
// TerminateProcess, InjectLumoIntoProcess, and the two commands without a meaning here.

#include "services/escalation/CommandProcessorWin.h"

#include "services/escalation/CommandError.h"
#include "services/escalation/LumoOverlay.h"
#include "services/escalation/StartedProcesses.h"
#include "services/crypto/CryptoService.h"
#include "services/log/Logger.h"
#include "services/platform/ExecutablePath.h"

#include "oslayer/DynamicLibrary.h"
#include "oslayer/Processes.h"
#include "oslayer/Token.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/Windows.h"

#include <QFile>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace Velmar {
namespace Escalation {

namespace {

constexpr unsigned kTerminatedExitCode = 62097;
constexpr unsigned kCloseWaitMs = 5000;
constexpr oslayer::DWORD kInjectionRights = 0x43A;

// The overlay's entry point, found once: the library beside the service's executable, loaded
// from the descriptor whose signature was checked, and only when the maker signed it.
InjectLumoDllFunction overlayEntryPoint()
{
    static std::mutex lock;
    static InjectLumoDllFunction entry = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (entry)
        return entry;
    const QString path = Services::PlatformService::executableFolder() + QLatin1Char('/') + QLatin1String(kLumoLibraryName);
    oslayer::UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isValid()) {
        LOG_ERROR << "Unable to open the overlay library: " << path;
        return nullptr;
    }
    const QString pinned = QStringLiteral("/proc/self/fd/%1").arg(file.get());
    if (!Services::CryptoService::isValidYarroCertificate(pinned)) {
        LOG_ERROR << "Refusing to load the overlay library without the maker's signature: " << path;
        return nullptr;
    }
    oslayer::HMODULE module = oslayer::LoadLibraryW(pinned.toStdU16String());
    entry = reinterpret_cast<InjectLumoDllFunction>(oslayer::GetProcAddress(module, kLumoEntryPointName));
    if (!entry)
        LOG_ERROR << "The overlay library has no entry point " << kLumoEntryPointName;
    return entry;
}

} // namespace

bool CommandProcessorWin::mayActOnProcess(oslayer::DWORD processId)
{
    // A process of the requester's own account, one that this service started for it, or any
    // process when the requester is an administrator: another account's process, and one that
    // this service started for another account, is left alone.
    const uid_t requesterUid = requester().uid;
    if (requesterUid == 0 || StartedProcesses::contains(static_cast<pid_t>(processId), requesterUid))
        return true;
    const oslayer::ProcessHandle process =
        oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, processId);
    oslayer::TokenHandle token;
    if (process.isValid() && oslayer::OpenProcessToken(process, oslayer::TOKEN_QUERY, token) &&
        token.uid() == requesterUid)
        return true;
    if (process.isValid())
        LOG_ERROR << "Refusing to act on process " << static_cast<unsigned>(processId)
                  << " of another account for the requester.";
    return false;
}

int CommandProcessorWin::closeProcess()
{
    if (mArguments.size() < 2)
        return 0;
    const auto window = reinterpret_cast<oslayer::HWND>(static_cast<std::uintptr_t>(mArguments.at(1).toLongLong()));
    // A window is asked to close only for a requester who may end its process.
    oslayer::DWORD owner = 0;
    oslayer::GetWindowThreadProcessId(window, &owner);
    const std::intptr_t result =
        owner != 0 && mayActOnProcess(owner)
            ? oslayer::SendMessageTimeoutW(window, oslayer::WM_CLOSE, 0, 0, oslayer::SMTO_BLOCK, kCloseWaitMs, nullptr)
            : 0;
    mResponseText += QString::number(static_cast<qlonglong>(result), 16) + QLatin1Char('\n');
    return static_cast<int>(result);
}

int CommandProcessorWin::terminateProcess()
{
    if (mArguments.size() < 2)
        return 0;
    const auto processId = static_cast<oslayer::DWORD>(mArguments.at(1).toUInt());
    bool terminated = false;
    if (processId != 0 && mayActOnProcess(processId)) {
        const oslayer::ProcessHandle process = oslayer::OpenProcess(oslayer::PROCESS_TERMINATE, false, processId);
        // The exit code cannot travel with the signal here; it is logged instead.
        if (process.isValid()) {
            LOG_EVENT << "Terminating process " << static_cast<unsigned>(processId) << " with exit code "
                      << kTerminatedExitCode;
            terminated = oslayer::TerminateProcess(process, kTerminatedExitCode);
        }
    }
    mResponseText += terminated ? QStringLiteral("1\n") : QStringLiteral("0\n");
    return terminated ? 1 : 0;
}

int CommandProcessorWin::injectLumoIntoProcess()
{
    // 1.
    if (mArguments.size() < 2)
        return -1;
    // 2.
    const auto processId = static_cast<oslayer::DWORD>(mArguments.at(1).toUInt());
    const auto threadId = static_cast<unsigned>(fieldValue(2).toUInt());
    int result = -2;
    // 3. to 5.
    if (processId != 0 && mayActOnProcess(processId)) {
        const InjectLumoDllFunction entry = overlayEntryPoint();
        const oslayer::ProcessHandle process = oslayer::OpenProcess(kInjectionRights, false, processId);
        if (entry && process.isValid())
            result = entry(process.pidfd(), threadId) == 1 ? 0 : -2;
    }
    // 6.
    mResponseText += QString::number(static_cast<qlonglong>(result), 16) + QLatin1Char('\n');
    return result;
}

int CommandProcessorWin::runScript()
{
    LOG_ERROR << "RunScript command is not supported on Windows";
    doError(kCommandErrorInvalidCommand, QStringLiteral("CommandProcessorWin::RunScript: Not supported."), false);
    mResponseText += kNul;
    return kCommandErrorInvalidCommand;
}

int CommandProcessorWin::enableAssistiveDevices()
{
    LOG_ERROR << "EnableAssistiveDevices command is not supported on Windows";
    doError(kCommandErrorInvalidCommand, QStringLiteral("CommandProcessorWin::EnableAssistiveDevices: Not supported."),
            false);
    mResponseText += kNul;
    return kCommandErrorInvalidCommand;
}

} // namespace Escalation
} // namespace Velmar
