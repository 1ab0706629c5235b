#pragma once

#include "ThinSetup/controllers/ThinSetupControllerState.h"
#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupError.h"

#include <QByteArray>
#include <QMap>
#include <QStateMachine>
#include <QString>

#include <mutex>

class QAbstractState;

namespace Velmar {
namespace ThinSetup {

class ThinSetupArgsParser;
class VelmarInstallDetails;

// The install flow's machinery: the nineteen states by id, the error and cancel transitions, the
// current state, the branding configuration, the licence agreement and the release-notes URL.
// Lives on the flow's worker thread; the UI side talks to it through its signals, the
// provideInput* slots and the two invokable methods.
class IThinSetupController : public QStateMachine {
    Q_OBJECT

public:
    // Neither is owned.
    IThinSetupController(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches);
    ~IThinSetupController() override;

    // initialize(), then the machine starts.
    Q_INVOKABLE virtual void startThinSetupController();
    Q_INVOKABLE virtual void handleError(Velmar::ThinSetup::ThinSetupError error) = 0;
    // The licence agreement's bytes; on a read failure emits ThinSetupController_error and
    // answers false. Called from other threads (the local web server's connections).
    virtual bool getEulaText(QByteArray& text);
    virtual QString getReleaseNotesUrl(QString version);
    // The run asks for the window as soon as the flow is ready (an interactive fresh install).
    // Asked on the GUI thread before the flow's thread starts.
    virtual bool showsWindowAtStart() const { return false; }

public slots:
    virtual void provideInputInstallArguments(Velmar::ThinSetup::ThinSetupInstallArguments arguments) = 0;
    virtual void provideInputUpdateArguments(Velmar::ThinSetup::ThinSetupUpdateArguments arguments) = 0;
    virtual void provideInputUserRetry() = 0;
    virtual void provideInputUserCancel() = 0;

public:
    // Runs once; later calls do nothing.
    virtual void initialize();
    virtual void initializeStates();
    virtual void initializeErrorTransitions();
    virtual ThinSetupControllerState getCurrentState();
    // Null for an id without a state.
    virtual QAbstractState* getState(ThinSetupControllerState id);
    virtual void setInitialStateId(ThinSetupControllerState id);
    virtual void initializeWorkers() = 0;
    virtual void initializeTransitions() = 0;

signals:
    void stateChanged(Velmar::ThinSetup::ThinSetupControllerState state);
    void ThinSetupController_error(Velmar::ThinSetup::ThinSetupError error);
    void brandingConfigurationFound(Velmar::ThinSetup::ThinSetupConfig config);
    void userInterfaceRequired();
    void waitingForInstallArguments(Velmar::ThinSetup::ThinSetupInstallArgumentsWaitInfo info);
    void receivedInputInstallArguments();
    void betaOptInStatusChanged();
    void installProgressUpdated(Velmar::ThinSetup::ThinSetupInstallationProgress progress);
    void retryThinSetup();
    void cancelThinSetup();
    void emitCancelErrorLevel(Velmar::ThinSetup::ThinSetupError error);
    void exitThinSetup();

protected slots:
    virtual void onStateChange();

protected:
    // The licence agreement file that getEulaText serves.
    void setEulaFilePath(const QString& path);
    QString eulaFilePath() const;
    // Every argument of the command line, program first, joined by single spaces, without the
    // pieces that hold tokens.
    QString commandLineForTelemetry() const;

    bool mInitialized = false;
    ThinSetupControllerState mCurrentState;
    VelmarInstallDetails* mInstallDetails;
    ThinSetupArgsParser* mSwitches;
    QMap<ThinSetupControllerState, QAbstractState*> mStatesById;
    QMap<QAbstractState*, ThinSetupControllerState> mIdsByState;
    ThinSetupConfig mBrandingConfiguration;

private:
    void readBrandingConfiguration();
    void recordStart();

    // getEulaText runs on other threads while the flow may set the path. A standard lock, whose
    // hand-over ThreadSanitizer sees (Qt's own mutex is not instrumented).
    mutable std::mutex mEulaLock;
    QString mEulaFilePath;
};

} // namespace ThinSetup
} // namespace Velmar
