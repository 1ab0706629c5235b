#pragma once

#include "oslayer/Events.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QThread;

namespace Velmar {
namespace ThinSetup {

class ThinSetupArgsParser;
class VelmarInstallDetails;

// Waits on the abort tripwire's own thread for the machine-wide event that a newer setup sets,
// or for the watcher's cancel event once the wait is no longer needed.
class WaitAbortTripwire : public QObject {
    Q_OBJECT

public:
    explicit WaitAbortTripwire(oslayer::EventHandle cancelEvent);

signals:
    void abortWait();

public slots:
    void run();

private:
    oslayer::EventHandle mCancelEvent;
};

// The unattended update's wait until the user has been idle long enough and the client has
// ended; reported once as systemIsIdle, or abortWait when a newer setup asks this one to give up.
class SystemIdleWatchController : public QObject {
    Q_OBJECT

public:
    // Neither is owned.
    SystemIdleWatchController(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches);
    ~SystemIdleWatchController() override;

    // Starts a wait for the install of `version`; returns at once.
    void waitForSystemIdle(const QString& version);
    // One idleness test; `minimumIdle` stays 0, `sinceInput` gets the ms since the last input.
    bool isSystemIdle(int& minimumIdle, int& sinceInput);

signals:
    void systemIsIdle();
    void abortWait();

private slots:
    void onIdleCheckTimeout();
    void onAbort();

private:
    void notifySystemIdle(int minimumIdle, int sinceInput);
    void startTripwire();
    // Ends the tripwire thread's event loop once its wait has returned.
    void releaseTripwireThread();

    VelmarInstallDetails* mInstallDetails;
    ThinSetupArgsParser* mSwitches;
    QTimer* mIdleCheckTimer;
    QString mVersion;
    bool mIdleDetected = false;
    oslayer::EventHandle mCancelEvent;
    QThread* mTripwireThread = nullptr;
};

} // namespace ThinSetup
} // namespace Velmar
