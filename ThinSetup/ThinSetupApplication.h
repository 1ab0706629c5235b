#pragma once
// The application object of one run of the setup: starts the shared services in their order,
// chooses the language, checks for an OpenGL display context, creates the install flow and the
// view controller, spreads them over threads, records the exit code and ends the event loop when
// the flow or the window asks to.

#include "ThinSetup/ThinSetupEntry.h"
#include "ThinSetup/ThinSetupExceptionSystem.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/ThinSetupError.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "oslayer/Events.h"

#include <QApplication>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

class VelmarTranslator;

namespace Velmar {
namespace ThinSetup {

class IThinSetupController;
class RemoteUIController;
class ThinSetupUIController;
class ThinSetupViewController;

class ThinSetupApplication : public QApplication, public ThinSetupEntryApplication {
    Q_OBJECT

public:
    ThinSetupApplication(int& argc, char** argv);
    ~ThinSetupApplication() override;

    bool isOpenGLReady() const override { return mOpenGLReady; }
    int runThinSetup() override;
    bool SetAppLanguage(const QString& locale);

    // The log file's path without its extension, below the application-data folder; the
    // elevated copy keeps a log of its own.
    QString logFileBase() const;
    static QString logFileBaseFor(bool elevated);
    int errorLevel() const { return mErrorLevel; }
    QString currentLocale() const { return mCurrentLocale; }

    Q_INVOKABLE void start();

    // The dynamic configuration from its stored file or, when that fails, after one synchronous
    // download of at most 3000 ms; the run goes on either way. A step of initRequiredServices.
    static void startDynamicConfiguration();

public slots:
    void setErrorLevel(Velmar::ThinSetup::ThinSetupError error);

private slots:
    void onUIRequired();
    void onReceivedInputInstallArguments();
    void Exit();
    void logRequiredHandoffFiles();

protected:
    void initRequiredServices();
    void initLoggingService();
    void initLanguageSettings();
    // True when the run ends here, before the event loop: a forced crash or the elevated
    // folder operation.
    bool checkForSpecialParameters();
    void startShowUITripwire();
    QString defaultLocale() const;
    void startControllers();
    void configureTelemetry();

private:
    void createControllers();
    void reportMissingOpenGL();
    void startElevatedControllers();
    void startUnelevatedControllers();

    ThinSetupExceptionSystem mExceptionSystem;
    ThinSetupArgsParser mSwitches;
    VelmarInstallDetails mInstallDetails;
    QString mCurrentLocale;
    QStringList mSupportedLocales;
    QHash<QString, VelmarTranslator*> mTranslators;
    ThinSetupViewController* mViewController = nullptr;
    QThread mFlowThread;
    QThread mUIThread;
    oslayer::EventHandle mShowUICancelEvent;
    QThread* mShowUIThread = nullptr;
    IThinSetupController* mFlow = nullptr;
    ThinSetupUIController* mUIController = nullptr;
    RemoteUIController* mRemoteUIController = nullptr;
    qint32 mErrorLevel = 0;
    bool mUIShown = false;
    bool mTelemetryConfigured = false;
    bool mOpenGLReady = false;
};

} // namespace ThinSetup
} // namespace Velmar
