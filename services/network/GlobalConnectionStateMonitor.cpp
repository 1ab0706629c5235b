#include "services/network/GlobalConnectionStateMonitor.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/log/Logger.h"
#include "services/network/ConnectionDetection.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace Velmar {
namespace Services {
namespace Network {

using Connection::ConnectionStatusOff;
using Connection::ConnectionStatusOn;

std::shared_mutex GlobalConnectionStateMonitor::sLock;
QTimer* GlobalConnectionStateMonitor::sTimer = nullptr;

namespace {

constexpr int kPollIntervalMs = 5000;

std::mutex sMonitorInstanceLock;
std::mutex sMonitorStartLock;
GlobalConnectionStateMonitor* sMonitorInstance = nullptr;

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

void registerMetaTypes()
{
    qRegisterMetaType<Connection::ConnectionStateField>("Velmar::Services::Connection::ConnectionStateField");
    qRegisterMetaType<Connection::ConnectionStateField>("ConnectionStateField");
}

} // namespace

GlobalConnectionStateMonitor::GlobalConnectionStateMonitor()
{
    if (QSharedPointer<ConnectionDetection> detector = ConnectionDetection::instance()) {
        detector->SetListener(this);
        detector->Init();
    }
}

GlobalConnectionStateMonitor::~GlobalConnectionStateMonitor()
{
    cleanupNetworkDetectionTimer();
}

void GlobalConnectionStateMonitor::init()
{
    registerMetaTypes();
    ConnectionDetection::init();
    // Starts are one at a time. The monitor is made outside the instance lock: making it takes the
    // detector's lock, and a poll that holds the detector's lock may release the monitor, which
    // takes the instance lock.
    std::unique_lock<std::mutex> starting(sMonitorStartLock);
    if (instance())
        return;
    auto* monitor = new GlobalConnectionStateMonitor;
    {
        std::lock_guard<std::mutex> guard(sMonitorInstanceLock);
        sMonitorInstance = monitor;
    }
    starting.unlock();
    monitor->pollInternetReachabilityPriv();
}

GlobalConnectionStateMonitor* GlobalConnectionStateMonitor::instance()
{
    std::lock_guard<std::mutex> guard(sMonitorInstanceLock);
    return sMonitorInstance;
}

void GlobalConnectionStateMonitor::release()
{
    GlobalConnectionStateMonitor* monitor = nullptr;
    {
        std::lock_guard<std::mutex> guard(sMonitorInstanceLock);
        monitor = sMonitorInstance;
        sMonitorInstance = nullptr;
    }
    // The detector outlives the monitor when a poll holds it: it must not report to a deleted one.
    if (QSharedPointer<ConnectionDetection> detector = ConnectionDetection::instance())
        detector->SetListener(nullptr);
    if (monitor) {
        if (monitor->pollDepth > 0)
            monitor->released = true;
        else
            delete monitor;
    }
    ConnectionDetection::release();
}

void GlobalConnectionStateMonitor::postSettingsInit()
{
    if (!instance())
        return;
    const QByteArray url = readSetting(SETTING_HeartbeatURL).toString().toUtf8();
    if (url.isEmpty())
        return;
    if (QSharedPointer<ConnectionDetection> detector = ConnectionDetection::instance())
        detector->AddURL(url.constData());
}

bool GlobalConnectionStateMonitor::isOnline(bool ignoreRequiredUpdate)
{
    GlobalConnectionStateMonitor* monitor = instance();
    return monitor && monitor->isOnlinePriv(ignoreRequiredUpdate);
}

GlobalConnectionStateMonitor::FieldStatus GlobalConnectionStateMonitor::connectionField(ConnectionStateField field)
{
    GlobalConnectionStateMonitor* monitor = instance();
    return monitor ? monitor->connectionFieldPriv(field) : ConnectionStatusOff;
}

void GlobalConnectionStateMonitor::pollInternetReachability()
{
    if (GlobalConnectionStateMonitor* monitor = instance())
        monitor->pollInternetReachabilityPriv();
}

void GlobalConnectionStateMonitor::setComputerAwake(bool awake)
{
    setConnectionField(Connection::GLOB_OPR_IS_COMPUTER_AWAKE, awake ? ConnectionStatusOn : ConnectionStatusOff);
}

void GlobalConnectionStateMonitor::setUpdatePending(bool pending)
{
    setConnectionField(Connection::GLOB_ADM_IS_REQUIRED_UPDATE_PENDING,
                       pending ? ConnectionStatusOn : ConnectionStatusOff);
}

void GlobalConnectionStateMonitor::setSimulateIsInternetReachable(bool reachable)
{
    setConnectionField(Connection::GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE,
                       reachable ? ConnectionStatusOn : ConnectionStatusOff);
}

void GlobalConnectionStateMonitor::setConnectionField(ConnectionStateField field, FieldStatus status)
{
    if (GlobalConnectionStateMonitor* monitor = instance())
        monitor->setConnectionFieldPriv(field, status);
}

void GlobalConnectionStateMonitor::ConnectionChange(const ConnectionStatus& status)
{
    setConnectionFieldPriv(Connection::GLOB_OPR_IS_INTERNET_REACHABLE,
                           status.internetReachable ? ConnectionStatusOn : ConnectionStatusOff);
}

GlobalConnectionStateMonitor::FieldStatus GlobalConnectionStateMonitor::connectionFieldPriv(
    ConnectionStateField field) const
{
    std::shared_lock<std::shared_mutex> lock(sLock);
    switch (field) {
    case Connection::GLOB_ADM_IS_REQUIRED_UPDATE_PENDING:
        return requiredUpdatePending;
    case Connection::GLOB_OPR_IS_COMPUTER_AWAKE:
        return computerAwake;
    case Connection::GLOB_OPR_IS_INTERNET_REACHABLE:
        return internetReachable;
    case Connection::GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE:
        return simulateInternetReachable;
    default:
        return ConnectionStatusOff;
    }
}

bool GlobalConnectionStateMonitor::isOnlinePriv(bool ignoreRequiredUpdate) const
{
    // Each field is read under the lock on its own; the lock is not held across the four.
    return connectionFieldPriv(Connection::GLOB_OPR_IS_INTERNET_REACHABLE) == ConnectionStatusOn
           && connectionFieldPriv(Connection::GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE) == ConnectionStatusOn
           && connectionFieldPriv(Connection::GLOB_OPR_IS_COMPUTER_AWAKE) == ConnectionStatusOn
           && (ignoreRequiredUpdate
               || connectionFieldPriv(Connection::GLOB_ADM_IS_REQUIRED_UPDATE_PENDING) == ConnectionStatusOff);
}

void GlobalConnectionStateMonitor::setConnectionFieldPriv(ConnectionStateField field, FieldStatus status)
{
    // 1.
    const bool wasOnline = isOnlinePriv(false);
    // 2.
    const char* name = nullptr;
    bool changed = false;
    {
        std::unique_lock<std::shared_mutex> lock(sLock);
        FieldStatus* member = nullptr;
        switch (field) {
        case Connection::GLOB_ADM_IS_REQUIRED_UPDATE_PENDING:
            name = "GLOB_ADM_IS_REQUIRED_UPDATE_PENDING";
            member = &requiredUpdatePending;
            break;
        case Connection::GLOB_OPR_IS_COMPUTER_AWAKE:
            name = "GLOB_OPR_IS_COMPUTER_AWAKE";
            member = &computerAwake;
            break;
        case Connection::GLOB_OPR_IS_INTERNET_REACHABLE:
            name = "GLOB_OPR_IS_INTERNET_REACHABLE";
            member = &internetReachable;
            break;
        case Connection::GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE:
            name = "GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE";
            member = &simulateInternetReachable;
            break;
        default:
            break;
        }
        if (member && *member != status) {
            *member = status;
            changed = true;
            // A computer that wakes up has to have its reachability confirmed again.
            if (field == Connection::GLOB_OPR_IS_COMPUTER_AWAKE && status == ConnectionStatusOn)
                internetReachable = ConnectionStatusOff;
        }
    }
    // 3.
    if (!changed)
        return;
    // 4.
    const bool online = isOnlinePriv(false);
    if (wasOnline && !online)
        GetTelemetryInterface()->Metric_APP_CONNECTION_LOST();
    // 5.
    LOG_EVENT << name << " set to " << boolText(status == ConnectionStatusOn) << ", now "
              << (online ? "online" : "offline") << ", new state: " << stateString();
    // 6.
    emit connectionStateChanged(field);
}

QString GlobalConnectionStateMonitor::stateString() const
{
    const auto text = [this](ConnectionStateField field) {
        return QLatin1String(boolText(connectionFieldPriv(field) == ConnectionStatusOn));
    };
    return QStringLiteral("RequiredUpdatePending=") + text(Connection::GLOB_ADM_IS_REQUIRED_UPDATE_PENDING)
           + QStringLiteral(",InternetReachable=") + text(Connection::GLOB_OPR_IS_INTERNET_REACHABLE)
           + QStringLiteral(",SimulateInternetReachable=") + text(Connection::GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE)
           + QStringLiteral(",ComputerAwake=") + text(Connection::GLOB_OPR_IS_COMPUTER_AWAKE);
}

void GlobalConnectionStateMonitor::pollInternetReachabilityPriv()
{
    if (released)
        return;
    // 1.
    if (QSharedPointer<ConnectionDetection> detector = ConnectionDetection::instance()) {
        ++pollDepth;
        detector->Poll(nullptr);
        --pollDepth;
        if (released) {
            // release() came while the poll waited on a probe.
            if (pollDepth == 0)
                deleteLater();
            return;
        }
        ConnectionChange(detector->GetLastConnectionStatus());
    }
    // 2.
    if (!sTimer) {
        sTimer = new QTimer;
        connect(sTimer, &QTimer::timeout, this, &GlobalConnectionStateMonitor::pollInternetReachabilityPriv);
        sTimer->start(kPollIntervalMs);
    }
}

void GlobalConnectionStateMonitor::cleanupNetworkDetectionTimer()
{
    if (!sTimer)
        return;
    if (sTimer->thread() == QThread::currentThread())
        delete sTimer;
    else
        sTimer->deleteLater();
    sTimer = nullptr;
}

} // namespace Network
} // namespace Services
} // namespace Velmar
