#include "EscalationClient/EscalationServiceWin.h"

#include "EscalationClient/InstallTool.h"

#include "services/crypto/CryptoService.h"
#include "services/escalation/StartedProcesses.h"
#include "services/log/Logger.h"

#include "oslayer/CallerEnvironment.h"
#include "oslayer/ProcStat.h"
#include "oslayer/ProcessImage.h"
#include "oslayer/Processes.h"
#include "oslayer/UniqueFd.h"

#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Escalation {

namespace {

// The executables that may use the service, by the "OriginalFilename" of their version resource.
const char* const kAcceptedCallers[] = {
    "Velmar.exe",
    "VelmarThinSetupInternal.exe",
    "VelmarClientService.exe",
    "VelmarWebHelperService.exe",
};

// The main module path is read into this many characters.
constexpr oslayer::DWORD kProcessPathRoom = 260;

std::mutex& monitorMutex()
{
    static std::mutex mutex;
    return mutex;
}

QMap<quint64, EscalationServiceWin::MonitoredProcess>& monitorMap()
{
    static QMap<quint64, EscalationServiceWin::MonitoredProcess> map;
    return map;
}

unsigned long long startTicksOf(quint64 pid)
{
    oslayer::ProcStat stat;
    return oslayer::ReadProcStat(static_cast<pid_t>(pid), stat) ? stat.startTicks : 0;
}

// The owner of a running process, or -1.
uid_t ownerOf(quint64 pid)
{
    struct stat st {};
    const std::string path = "/proc/" + std::to_string(pid);
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Code put into a process by other means than its own executable: variables that make the loader,
// Qt, GTK or the C library load code of the starter's choice (allow-list of names), a tracer that
// can write its memory, or its own account, which can attach to it or write its memory until it
// makes itself non-dumpable (every product program does before it speaks to the service). Read
// from /proc, so only the service (root) sees it for every caller.
bool injectionPossible(quint64 pid, bool checkEnvironment, QString& why)
{
    if (checkEnvironment) {
        const std::string refused = oslayer::FirstRefusedEnvironmentName(static_cast<pid_t>(pid));
        if (!refused.empty()) {
            why = QString::fromStdString(refused) + QStringLiteral(" is set");
            return true;
        }
    }
    const pid_t tracer = oslayer::ProcessTracer(static_cast<pid_t>(pid));
    if (tracer != 0) {
        why = tracer < 0 ? QStringLiteral("its status cannot be read") : QStringLiteral("it is being traced");
        return true;
    }
    if (oslayer::ProcessReachableByItsAccount(static_cast<pid_t>(pid))) {
        why = QStringLiteral("its own account can reach into it (it is dumpable)");
        return true;
    }
    return false;
}

QString fileNameOf(const QString& path)
{
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The kernel marks the link of an image that was removed or replaced since.
    if (name.endsWith(QLatin1String(" (deleted)")))
        name.chop(10);
    return name;
}

} // namespace

EscalationServiceWin::EscalationServiceWin(bool useGivenArguments, QStringList arguments, QObject* parent)
    : IEscalationService(useGivenArguments, std::move(arguments), parent)
{
    const quint64 processId = callerProcessId();
    if (processId == 0)
        return;
    // 1. The client is opened here, before anything can end it, so that a client that ends at once
    // is still seen to end (opened later, its id would already be gone).
    oslayer::ProcessHandle caller =
        oslayer::OpenProcess(oslayer::SYNCHRONIZE, false, static_cast<oslayer::DWORD>(processId));
    if (!caller.isValid() || caller.pidfd() < 0) {
        LOG_WARNING << "Unable to watch the client process " << processId << "; nothing will be ended when it ends.";
        return;
    }
    // Only processes of the client's own account, or ones this service started, are ever ended.
    const uid_t callerUid = ownerOf(processId);
    mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0) {
        LOG_ERROR << "Unable to start the client watcher. Error: " << errno;
        return;
    }
    mWatcher = std::thread(
        [this, caller = std::move(caller), callerUid]() { processWatcher(caller, callerUid); });
}

EscalationServiceWin::~EscalationServiceWin()
{
    stopServing();
    mStopping = true;
    if (mWakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(mWakeFd, &one, sizeof one);
    }
    if (mWatcher.joinable())
        mWatcher.join();
    if (mWakeFd >= 0)
        ::close(mWakeFd);
}

QMap<quint64, EscalationServiceWin::MonitoredProcess> EscalationServiceWin::monitorList()
{
    std::lock_guard<std::mutex> lock(monitorMutex());
    return monitorMap();
}

void EscalationServiceWin::clearMonitorList()
{
    std::lock_guard<std::mutex> lock(monitorMutex());
    monitorMap().clear();
}

CommandError EscalationServiceWin::validateCaller(unsigned int processId)
{
    // 1.
    if (processId == 0)
        return kCommandErrorCallerInvalid;
    // 2. The handle keeps the process it opened for the whole check.
    const oslayer::ProcessHandle process =
        oslayer::OpenProcess(oslayer::PROCESS_QUERY_INFORMATION | oslayer::PROCESS_VM_READ, false, processId);
    if (!process.isValid()) {
        LOG_ERROR << "Failed to open process [" << processId << "] in order to query information.";
        return kCommandErrorCallerInvalid;
    }
    // 3. and 4. The path is for the log; what is judged is the image that runs, opened through
    // the process itself, so that a file replaced or renamed since its start changes nothing.
    char16_t buffer[kProcessPathRoom + 1] = {};
    oslayer::DWORD length = kProcessPathRoom;
    const bool havePath = oslayer::QueryFullProcessImageNameW(process, 0, buffer, &length);
    const QString path = havePath ? QString::fromUtf16(buffer, static_cast<int>(length)) : QString();
    const oslayer::UniqueFd image(
        ::open(QStringLiteral("/proc/%1/exe").arg(processId).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
    // The image was opened from the process the handle holds only if that one still runs now.
    if (path.isEmpty() || !image.isValid() || !process.isAlive()
        || (currentPeer().processId == processId && currentPeer().startTicks != startTicksOf(processId))) {
        LOG_ERROR << "Process path length [" << 0 << "] was invalid.";
        return kCommandErrorCallerInvalid;
    }
    const QString imagePath = QStringLiteral("/proc/self/fd/%1").arg(image.get());
    // 5.
    QString originalName;
    if (!GetBinaryVersionTag(imagePath, QStringLiteral("OriginalFilename"), originalName)) {
        LOG_ERROR << "Process [" << path << "] didn't embed expected Velmar application name.";
        return kCommandErrorCallerInvalid;
    }
    // 6.
    bool accepted = false;
    for (const char* name : kAcceptedCallers)
        accepted = accepted || originalName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    if (!accepted) {
        LOG_ERROR << "Process path [" << path << "] didn't include expected Velmar application name in its version data.";
        return kCommandErrorCallerInvalid;
    }
    // 7.
    if (!Services::CryptoService::isValidYarroCertificate(imagePath)) {
        LOG_ERROR << "Failed to verify embedded signature or cert for process path: " << path;
        return kCommandErrorCallerInvalid;
    }
    // A signed image says nothing about code that was put into the process beside it.
    QString why;
    if (injectionPossible(processId, true, why)) {
        LOG_ERROR << "Process [" << path << "] may run code other than its image: " << why;
        return kCommandErrorCallerInvalid;
    }
    // 8.
    LOG_EVENT << "Successfully validated caller PID: " << processId << " Path: " << path;
    return kCommandErrorNone;
}

bool EscalationServiceWin::admitPipeClient(unsigned int processId, QString& why)
{
    if (!injectionPossible(processId, true, why))
        return true;
    why = QStringLiteral("it may have run code other than its image: ") + why;
    return false;
}

CommandError EscalationServiceWin::revalidateCaller(unsigned int processId)
{
    // Its environment is the one it started with; what can change since is checked again.
    QString why;
    if (injectionPossible(processId, false, why)) {
        LOG_ERROR << "Process [" << processId << "] may run code other than its image: " << why;
        return kCommandErrorCallerInvalid;
    }
    return kCommandErrorNone;
}

void EscalationServiceWin::addToMonitorListInternal(QString reply)
{
    const QStringList parts = reply.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 3) {
        LOG_ERROR << "addToMonitorListInternal -- incorrect response format";
        return;
    }
    const quint64 pid = parts[1].toULongLong();
    MonitoredProcess entry;
    entry.executable = parts[2];
    entry.startTicks = pid == 0 ? 0 : startTicksOf(pid);
    std::lock_guard<std::mutex> lock(monitorMutex());
    monitorMap().insert(pid, entry);
}

void EscalationServiceWin::removeFromMonitorListInternal(QString reply)
{
    const QStringList parts = reply.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        LOG_ERROR << "removeFromMonitorListInternal -- incorrect response format";
        return;
    }
    std::lock_guard<std::mutex> lock(monitorMutex());
    monitorMap().remove(parts[1].toULongLong());
}

void EscalationServiceWin::processWatcher(const oslayer::ProcessHandle& caller, uid_t callerUid)
{
    // 2. Until the client ends, or this object goes.
    for (;;) {
        pollfd fds[2] = {{caller.pidfd(), POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || mStopping || fds[1].revents)
            return;
        if (fds[0].revents)
            break;
    }
    // 3.
    const QMap<quint64, MonitoredProcess> list = monitorList();
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        const oslayer::DWORD pid = static_cast<oslayer::DWORD>(it.key());
        oslayer::ProcessHandle process =
            oslayer::OpenProcess(oslayer::PROCESS_TERMINATE | oslayer::PROCESS_QUERY_INFORMATION, false, pid);
        if (!process.isValid())
            process = oslayer::OpenProcess(oslayer::PROCESS_TERMINATE | oslayer::PROCESS_QUERY_LIMITED_INFORMATION,
                                           false, pid);
        if (!process.isValid())
            continue;
        char16_t buffer[kProcessPathRoom + 1] = {};
        oslayer::DWORD length = kProcessPathRoom;
        const QString image = oslayer::QueryFullProcessImageNameW(process, 0, buffer, &length)
                                  ? QString::fromUtf16(buffer, static_cast<int>(length))
                                  : QString();
        const bool sameName =
            !image.isEmpty() && fileNameOf(image).compare(fileNameOf(it->executable), Qt::CaseInsensitive) == 0;
        // A reused id names another process: its start differs from the one registered.
        const bool sameProcess = it->startTicks != 0 && startTicksOf(pid) == it->startTicks;
        const bool mayEnd =
            ownerOf(pid) == callerUid || StartedProcesses::contains(static_cast<pid_t>(pid), callerUid);
        if (sameName && sameProcess && mayEnd) {
            LOG_EVENT << "Ending monitored process " << pid << " with exit code " << kMonitoredProcessExitCode;
            oslayer::TerminateProcess(process, kMonitoredProcessExitCode);
        }
        LOG_WARNING << "WATCHER: " << image << " PID: " << pid << " SAVED EXE: " << it->executable;
    }
    // 4.
    LOG_EVENT << "Velmar exited.  Shutting down.";
    if (!mStopping)
        QMetaObject::invokeMethod(this, &IEscalationService::onClientRequestedExit, Qt::QueuedConnection);
}

} // namespace Escalation
} // namespace Velmar
