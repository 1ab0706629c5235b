#pragma once
// The process-wide record of the four global connection conditions (a required update pending,
// the computer awake, the internet reachable, the administrative simulation switch). It drives the
// connection detector's polling, turns its reports into the internet-reachable condition and
// announces every change with one signal.

#include "services/connection/ConnectionStateField.h"
#include "services/network/IConnectionListener.h"

#include <QObject>

#include <shared_mutex>

class QTimer;

namespace Velmar {
namespace Services {
namespace Network {

class GlobalConnectionStateMonitor : public QObject, public IConnectionListener {
    Q_OBJECT
    Q_INTERFACES(Velmar::Services::Network::IConnectionListener)

public:
    using ConnectionStateField = Connection::ConnectionStateField;
    using FieldStatus = Connection::ConnectionStatus;

    // Creates the detector and the monitor, polls once and starts polling every 5000 ms on the
    // calling thread; a second call does nothing.
    static void init();
    static GlobalConnectionStateMonitor* instance();
    static void release();
    // Registers the configured heartbeat URL with the detector.
    static void postSettingsInit();

    static bool isOnline(bool ignoreRequiredUpdate = false);
    // 0 without a monitor or for a field outside 0 to 3.
    static FieldStatus connectionField(ConnectionStateField field);
    static void pollInternetReachability();
    static void setComputerAwake(bool awake);
    static void setUpdatePending(bool pending);
    static void setSimulateIsInternetReachable(bool reachable);

    ~GlobalConnectionStateMonitor() override;

    void ConnectionChange(const ConnectionStatus& status) override;

signals:
    void connectionStateChanged(Velmar::Services::Connection::ConnectionStateField field);

private slots:
    void pollInternetReachabilityPriv();
    void cleanupNetworkDetectionTimer();

private:
    GlobalConnectionStateMonitor();

    static void setConnectionField(ConnectionStateField field, FieldStatus status);
    FieldStatus connectionFieldPriv(ConnectionStateField field) const;
    void setConnectionFieldPriv(ConnectionStateField field, FieldStatus status);
    bool isOnlinePriv(bool ignoreRequiredUpdate) const;
    QString stateString() const;

    // A release() while a poll waits on a probe leaves the deletion to that poll.
    int pollDepth = 0;
    bool released = false;

    FieldStatus requiredUpdatePending = Connection::ConnectionStatusOff;
    FieldStatus computerAwake = Connection::ConnectionStatusOn;
    FieldStatus internetReachable = Connection::ConnectionStatusOn;
    FieldStatus simulateInternetReachable = Connection::ConnectionStatusOn;

    // Guards the four fields, which other threads read. A standard lock, which ThreadSanitizer
    // follows (Qt's own locks are out of its sight).
    static std::shared_mutex sLock;
    static QTimer* sTimer;
};

} // namespace Network
} // namespace Services
} // namespace Velmar
