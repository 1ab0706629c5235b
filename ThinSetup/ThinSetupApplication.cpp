#include "ThinSetup/ThinSetupApplication.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"
#include "ThinSetup/ShowUITripwire.h"
#include "ThinSetup/controllers/ThinSetupController.h"
#include "ThinSetup/controllers/ThinSetupControllerSimulator.h"
#include "ThinSetup/controllers/VelmarFolderController.h"
#include "ThinSetup/elevated/RemoteUIController.h"
#include "ThinSetup/services/RESTClients/GetWebSocketAddressServiceClient.h"
#include "ThinSetup/services/ThinSetupWebSocketServerConfig.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/RequesterAccess.h"
#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupLocalHostServiceConfig.h"
#include "ThinSetup/util/ThinSetupUIController.h"
#include "ThinSetup/util/ThinSetupUIControllerState.h"
#include "ThinSetup/util/ThinSetupViewController.h"
#include "LocalHost/LocalHostServer.h"
#include "LocalHost/WebSocketServer.h"
#include "UIToolkit/VelmarCommonUI.h"
#include "UIToolkit/VelmarWindow.h"
#include "services/common/VelmarTranslator.h"
#include "services/config/VelmarConfigService.h"
#include "services/debug/DebugService.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/log/Logger.h"
#include "services/log/LoggerFilter.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/platform/PlatformServiceLocale.h"
#include "services/platform/PlatformServiceRegistry.h"
#include "services/platform/ServiceUtilsText.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/rest/NetworkAccessManagerFactory.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "oslayer/MachineRoot.h"

#include <QDir>
#include <QLocale>
#include <QOpenGLContext>
#include <QPoint>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

namespace Velmar {
namespace ThinSetup {

namespace {

using namespace Velmar::Services;

const char kLogFileBase[] = "/ThinSetup/ThinSetup_Log";
const char kElevatedLogFileBase[] = "/ThinSetup/ThinSetupElevated_Log";
const char kLanguageFolder[] = ":/Resources/lang/";
const char kLanguagePrefix[] = "ThinSetupStrings_";
constexpr int kHandoffFilesDelayMs = 4000;
// The web view's remote-debugging port, when the setting asks for it.
const char kRemoteDebuggingPort[] = "1235";

// A write through a null object, which the crash handler reports as the process's crash.
__attribute__((no_sanitize("undefined"))) void crashThroughNullObject()
{
    volatile int* volatile object = nullptr;
    *object = 1;
}

} // namespace

ThinSetupApplication::ThinSetupApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , mSwitches(argc, argv)
    , mInstallDetails(&mSwitches)
{
    initRequiredServices();
    initLanguageSettings();
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (shared && shared->isValid()) {
        createControllers();
    } else if (mSwitches.flag(ThinSetupArgsParser::kElevated) && actsForAnotherAccount()) {
        // Root's copy for another account runs on no display (ThinSetupEntry.cpp); as the
        // elevated copy it shows no window, whose web view alone needs the context.
        LOG_EVENT << "The elevated copy runs without a display: it shows no window.";
        createControllers();
    } else {
        reportMissingOpenGL();
    }
}

ThinSetupApplication::~ThinSetupApplication()
{
    VelmarTelemetry::release();
    Logger::Instance()->Shutdown();
    mFlowThread.quit();
    mUIThread.quit();
    mFlowThread.wait();
    mUIThread.wait();
    // Here, while the application still stands and no controller can call it any more: the event
    // loop is over, so a deferred delete would never run, and the window's web page must be gone
    // before the web engine shuts down.
    delete mViewController;
    mViewController = nullptr;
}

void ThinSetupApplication::createControllers()
{
    mOpenGLReady = true;
    // The first network access manager waits for the TLS set-up that the factory starts on a pool
    // thread: started here, that set-up runs beside the window's preparation, the servers' start
    // and the flow's first steps, and is done before the flow's first request.
    if (!mSwitches.flag(ThinSetupArgsParser::kElevated))
        NetworkAccessManagerFactory::instance();
    qRegisterMetaType<ThinSetupUIControllerState>("Velmar::ThinSetup::ThinSetupUIControllerState");
    if (mSwitches.simulateMode() != 0) {
        LOG_EVENT << "Running in simulator mode: " << mSwitches.value(ThinSetupArgsParser::kSimulate);
        mFlow = new ThinSetupControllerSimulator(&mInstallDetails, &mSwitches);
    } else {
        mFlow = new ThinSetupController(&mInstallDetails, &mSwitches);
    }
    mViewController = new ThinSetupViewController(this, mFlow);
    UIToolkit::VelmarCommonUI::initCommonControls();
    UIToolkit::VelmarCommonUI::initFonts();
    connect(mViewController, &ThinSetupViewController::exitThinSetup, this, &ThinSetupApplication::Exit,
            Qt::QueuedConnection);
    connect(mFlow, &IThinSetupController::exitThinSetup, this, &ThinSetupApplication::Exit, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, "start", Qt::QueuedConnection);
}

void ThinSetupApplication::reportMissingOpenGL()
{
    LOG_ERROR << productName << " thin installer failed to create the OpenGL display context - must exit";
    GetTelemetryInterface()->Metric_THINSETUP_INSUFFICIENT_HARDWARE();
    // Without a display there is nobody to see the alert, which would wait for ever for its button.
    if (actsForAnotherAccount())
        return;
    UIToolkit::VelmarWindow::alert(UIToolkit::VelmarMsgBox::Error, tr("velmar_installer_error_title"),
                                   tr("velmar_installer_error_insufficient_hardware"), tr("velmar_installer_exit"),
                                   tr("velmar_installer_name"), QPoint());
}

void ThinSetupApplication::initRequiredServices()
{
    if (!mSwitches.flag(ThinSetupArgsParser::kDisableCrash))
        mExceptionSystem.start();
    qRegisterMetaType<Setting>("Velmar::Services::Setting");
    qRegisterMetaType<Variant>("Velmar::Services::Variant");
    qRegisterMetaType<LogMsgType>("Velmar::Services::LogMsgType");
    registerThinSetupMetaTypes();

    const QString clientFolder =
        mInstallDetails.isInstalled() ? mInstallDetails.getInstallPath() : mInstallDetails.getDefaultInstallPath();
    const QString coreIni = clientFolder + QStringLiteral("/YarroCore.ini");
    DebugService::init();
    initLoggingService();
    VelmarTelemetry::init(Logger::Instance(), (QByteArray(productName) + "ThinSetup").constData(), "ots_",
                          coreIni.toUtf8().constData());
    PlatformService::init();
    Network::GlobalConnectionStateMonitor::init();
    Session::SessionService::init();
    SettingsManager::init(coreIni);
    if (!readSetting(SETTING_LogConsoleDevice).toString().isEmpty())
        DebugService::createConsole();
    if (static_cast<bool>(readSetting(SETTING_WebDebugEnabled))) {
#ifndef NDEBUG
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", kRemoteDebuggingPort);
#else
        // The port would let any local program drive the installer page, and the setting may
        // come from a file that every account can write.
        LOG_WARNING << "WebDebugEnabled is honoured in debug builds only.";
#endif
    }
    startDynamicConfiguration();
    SettingsManager::instance()->loadOverrideSettings();
    Logger::Instance()->SetLogDebug(static_cast<bool>(readSetting(SETTING_LogDebug)));
    Downloader::DownloadService::init();
    Downloader::UnpackService::init();
    if (mInstallDetails.isInstalled())
        configureTelemetry();
}

void ThinSetupApplication::startDynamicConfiguration()
{
    if (VelmarConfigService::init())
        return;
    LOG_WARNING << productName << "ConfigService initialization failed, refreshing config file from server";
    if (VelmarConfigService::instance()->downloadConfigSync(3000))
        VelmarConfigService::init();
}

void ThinSetupApplication::initLoggingService()
{
    Logger::Instance()->Init(logFileBase(), true);
    LoggerFilter::DumpCommandLineToLog("Cmdline Param", mSwitches.allArguments().join(QLatin1Char(' ')));
    LOG_EVENT << "Running from: " << PlatformHelpers::getThinSetupPath() << " Version: " << thinSetupVersion;
}

QString ThinSetupApplication::logFileBase() const
{
    return logFileBaseFor(mSwitches.flag(ThinSetupArgsParser::kElevated));
}

QString ThinSetupApplication::logFileBaseFor(bool elevated)
{
    QString folder = PlatformService::getStandardLocation(QStandardPaths::DataLocation);
    // Without a profile of its own (another account made the profile folder first, and it is
    // refused) the log goes to the system's temporary folder in the machine root, root's alone:
    // never to a folder below the file system's root.
    if (folder.isEmpty())
        folder = QString::fromStdString(oslayer::MachineRootPath("C/Windows/Temp"));
    return folder + QLatin1String(elevated ? kElevatedLogFileBase : kLogFileBase);
}

void ThinSetupApplication::initLanguageSettings()
{
    const QStringList files =
        QDir(QLatin1String(kLanguageFolder))
            .entryList({QLatin1String(kLanguagePrefix) + QLatin1String("*.xml")}, QDir::Files | QDir::Readable,
                       QDir::Name | QDir::IgnoreCase);
    for (const QString& file : files)
        mSupportedLocales << file.mid(int(sizeof kLanguagePrefix) - 1, 5);

    QString locale = defaultLocale();
    SETTING_LOCALE.updateDefaultValue(Variant(locale));
    if (!mSwitches.flag(ThinSetupArgsParser::kUseStagedUpdate)) {
        const QString stored = readSetting(SETTING_LOCALE).toString();
        if (!stored.isEmpty())
            locale = stored;
    }
    const QString given = mSwitches.value(ThinSetupArgsParser::kLocale);
    if (!given.isEmpty())
        locale = given;
    if (!SetAppLanguage(locale)) {
        LOG_WARNING << "Unsupported locale: " << locale << " ; Defaulting to en_US.";
        SetAppLanguage(QStringLiteral("en_US"));
    }
}

QString ThinSetupApplication::defaultLocale() const
{
    const QString system = QLocale::system().name();
    if (system.isEmpty() || system == QLatin1String("en_CA"))
        return QStringLiteral("en_US");
    if (system.startsWith(QLatin1String("zh")))
        return QStringLiteral("zh_TW");
    if (system.endsWith(QLatin1String("NO")))
        return QStringLiteral("no_NO");
    return getNearestLocale(mSupportedLocales);
}

bool ThinSetupApplication::SetAppLanguage(const QString& locale)
{
    if (locale.isEmpty())
        return false;
    if (locale.compare(mCurrentLocale, Qt::CaseInsensitive) == 0)
        return true;
    VelmarTranslator* translator = mTranslators.value(locale, nullptr);
    if (!translator) {
        translator = new VelmarTranslator();
        if (!translator->loadLocale(QLatin1String(kLanguageFolder) + QLatin1String(kLanguagePrefix), locale,
                                    QStringLiteral(".xml"))) {
            delete translator;
            return false;
        }
        mTranslators.insert(locale, translator);
    }
    installTranslator(translator);
    mCurrentLocale = locale;
    if (static_cast<bool>(readSetting(SETTING_DebugLanguage)))
        translator->setLengthFactor(1.3f);
    QLocale::setDefault(QLocale(locale));
    UIToolkit::VelmarCommonUI::changeCurrentLang(locale);
    mInstallDetails.setLanguage(locale);
    LOG_EVENT << "Using UI locale: " << locale << " EULA locale: "
              << PlatformService::getEulaLocale(mSwitches.value(ThinSetupArgsParser::kEulaLocale));
    return true;
}

int ThinSetupApplication::runThinSetup()
{
    if (checkForSpecialParameters())
        return 0;
    const int result = exec();
    // Every end of the event loop passes here. The elevated copy's last frames (its error above
    // all) must reach the first copy before the process ends; the link's thread runs whenever
    // the link exists, and the flow's last signals to it are queued ahead of this call.
    if (mRemoteUIController)
        QMetaObject::invokeMethod(mRemoteUIController, "closeRemoteUI", Qt::BlockingQueuedConnection);
    VelmarTelemetry::release();
    Logger::Instance()->Shutdown();
    return result;
}

bool ThinSetupApplication::checkForSpecialParameters()
{
    if (mSwitches.flag(ThinSetupArgsParser::kForceThinSetupCrash)) {
        // A caller may name any switch for root's copy: root does not crash on request (its report
        // would hold root's memory).
        if (::geteuid() == 0) {
            LOG_WARNING << "/ForceThinSetupCrash ignored: this copy runs elevated.";
        } else {
            mExceptionSystem.setEnabled(true);
            LOG_EVENT << "Crash with /ForceThinSetupCrash";
            crashThroughNullObject();
        }
    }
    VelmarFolderController folders(&mInstallDetails);
    if (!mSwitches.flag(ThinSetupArgsParser::kElevated) || !mSwitches.flag(ThinSetupArgsParser::kCreateTempFolders))
        return false;
    LOG_EVENT << "Performing CreateTempFolders operation";
    ThinSetupError error = folders.createOrRefreshVelmarTempFolders();
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create/refresh " << productName << " Temp Folders, error: "
                                        << error.type;
        LOG_ERROR << error.toString();
    }
    return true;
}

void ThinSetupApplication::start()
{
    LOG_EVENT << "ThinSetup starting.";
    LOG_EVENT << productName << " path: " << mInstallDetails.getInstallPath();
    LOG_EVENT << productName << " version: " << mInstallDetails.getInstalledVersion();
    startControllers();
}

void ThinSetupApplication::startControllers()
{
    mFlowThread.start(QThread::InheritPriority);
    mFlow->moveToThread(&mFlowThread);
    if (mSwitches.flag(ThinSetupArgsParser::kElevated))
        startElevatedControllers();
    else
        startUnelevatedControllers();
    QMetaObject::invokeMethod(mFlow, "startThinSetupController", Qt::QueuedConnection);
}

void ThinSetupApplication::startElevatedControllers()
{
    configureTelemetry();
    // Made and moved before its thread starts, so that the start orders its construction before
    // the thread's first call, where ThreadSanitizer sees it.
    mRemoteUIController = new RemoteUIController(
        GetWebSocketAddressServiceClient::firstCopyPort(mSwitches.value(ThinSetupArgsParser::kUIPort)));
    mRemoteUIController->moveToThread(&mUIThread);
    mUIThread.start(QThread::InheritPriority);
    QMetaObject::invokeMethod(mRemoteUIController, "startRemoteUI", Qt::QueuedConnection);
    connect(mFlow, &IThinSetupController::installProgressUpdated, mRemoteUIController,
            &RemoteUIController::onReceivedInstallationProgress, Qt::QueuedConnection);
    connect(mFlow, &IThinSetupController::ThinSetupController_error, mRemoteUIController,
            &RemoteUIController::onReceivedThinSetupController_error, Qt::QueuedConnection);
}

void ThinSetupApplication::startUnelevatedControllers()
{
    // Made and moved before its thread starts, as the elevated copy's controller.
    mUIController = new ThinSetupUIController(mViewController, &mInstallDetails, &mSwitches);
    mUIController->moveToThread(&mUIThread);
    mUIThread.start(QThread::InheritPriority);
    QMetaObject::invokeMethod(mUIController, "startThinSetupUIController", Qt::QueuedConnection);

    using Flow = IThinSetupController;
    using UI = ThinSetupUIController;
    const auto queued = Qt::QueuedConnection;
    connect(mFlow, &Flow::brandingConfigurationFound, mUIController, &UI::onReceivedBrandingConfiguration, queued);
    connect(mFlow, &Flow::waitingForInstallArguments, mUIController, &UI::onRequestInstallArguments, queued);
    connect(mFlow, &Flow::installProgressUpdated, mUIController, &UI::onReceivedInstallationProgress, queued);
    connect(mFlow, &Flow::ThinSetupController_error, mUIController, &UI::ThinSetupUIController_error, queued);
    connect(mFlow, &Flow::ThinSetupController_error, this, &ThinSetupApplication::setErrorLevel, queued);
    connect(mFlow, &Flow::emitCancelErrorLevel, this, &ThinSetupApplication::setErrorLevel, queued);
    connect(mFlow, &Flow::retryThinSetup, mUIController, &UI::retryThinSetup, queued);
    connect(mUIController, &UI::inputAvailableForInstallArguments, mFlow, &Flow::provideInputInstallArguments, queued);
    connect(mUIController, &UI::inputAvailableForUpdateArguments, mFlow, &Flow::provideInputUpdateArguments, queued);
    connect(mUIController, &UI::exitThinSetup, mFlow, &Flow::exitThinSetup, queued);
    connect(mUIController, &UI::inputAvailableUserRetry, mFlow, &Flow::provideInputUserRetry, queued);
    connect(mUIController, &UI::inputAvailableUserCancel, mFlow, &Flow::provideInputUserCancel, queued);
    connect(mUIController, &UI::cancelThinSetup, mFlow, &Flow::provideInputUserCancel, queued);
    connect(mViewController, &ThinSetupViewController::cancelThinSetup, mFlow, &Flow::provideInputUserCancel, queued);
    connect(mViewController, &ThinSetupViewController::verifyUserCanceledThinSetup, mUIController,
            &UI::displayCancellationWarning, queued);

    if (!mSwitches.flag(ThinSetupArgsParser::kSilent) || mSwitches.flag(ThinSetupArgsParser::kShowThinSetupMinimized)) {
        connect(mFlow, &Flow::userInterfaceRequired, this, &ThinSetupApplication::onUIRequired, queued);
        connect(mFlow, &Flow::waitingForInstallArguments, this, &ThinSetupApplication::onUIRequired, queued);
        connect(mFlow, &Flow::installProgressUpdated, this, &ThinSetupApplication::onUIRequired, queued);
        connect(mFlow, &Flow::ThinSetupController_error, this, &ThinSetupApplication::onUIRequired, queued);
    } else {
        startShowUITripwire();
    }
    connect(mFlow, &Flow::receivedInputInstallArguments, this, &ThinSetupApplication::onReceivedInputInstallArguments,
            queued);
    // A window that shows at once is built now, hidden and without its page: the web engine's
    // start (its module and its browser context) is most of the time to the window, and it runs
    // here beside the TLS set-up. The flow has not started yet,
    // so the install's details are still this thread's to read.
    if (mViewController && mFlow->showsWindowAtStart())
        mViewController->prepareMainWindow();
    Velmar::LocalHost::startWebSocketServer(new ThinSetupWebSocketServerConfig(mUIController, mCurrentLocale));
    Velmar::Sdk::LocalHost::startLocalHostServer(
        new LocalHost::ThinSetupLocalHostServiceConfig(&mInstallDetails, &mSwitches, mFlow), false);
}

void ThinSetupApplication::onUIRequired()
{
    if (mUIShown)
        return;
    LOG_EVENT << "Showing ThinSetup UI.";
    if (mViewController) {
        QUrl address;
        address.setScheme(QStringLiteral("http"));
        address.setHost(QStringLiteral("127.0.0.1"));
        address.setPort(Velmar::Sdk::LocalHost::listeningPort());
        address.setPath(QStringLiteral("/static/thinsetup/"));
        mViewController->showMainWindow(address.toString());
        if (mSwitches.flag(ThinSetupArgsParser::kShowThinSetupMinimized)) {
            LOG_EVENT << "Minimized mode.";
            mViewController->showMinimized();
        }
    }
    mUIShown = true;
    if (mSwitches.flag(ThinSetupArgsParser::kLogRequiredHandoffFiles))
        QTimer::singleShot(kHandoffFilesDelayMs, this, &ThinSetupApplication::logRequiredHandoffFiles);
}

void ThinSetupApplication::logRequiredHandoffFiles()
{
    QStringList files;
    QStringList folders;
    PlatformHelpers::getRequiredHandoffFiles(files, folders);
    LOG_EVENT << "========================= REQUIRED HANDOFF FILES BEGIN =========================";
    for (const QString& file : files)
        LOG_EVENT << file;
    LOG_EVENT << "========================== REQUIRED HANDOFF FILES END ==========================";
    LOG_EVENT << "======================== REQUIRED HANDOFF FOLDERS BEGIN ========================";
    for (const QString& folder : folders)
        LOG_EVENT << folder;
    LOG_EVENT << "========================= REQUIRED HANDOFF FOLDERS END =========================";
}

void ThinSetupApplication::setErrorLevel(ThinSetupError error)
{
    LOG_EVENT << "Setting thinSetup return code to " << error.type;
    if (error.type == ThinSetupError::kUserCancel) {
        if (mErrorLevel == 0)
            mErrorLevel = ThinSetupError::kUserCancel;
        return;
    }
    mErrorLevel = error.type;
}

void ThinSetupApplication::Exit()
{
    exit(mErrorLevel);
}

void ThinSetupApplication::onReceivedInputInstallArguments()
{
    configureTelemetry();
}

void ThinSetupApplication::configureTelemetry()
{
    if (mTelemetryConfigured)
        return;
    mTelemetryConfigured = true;
    KairoTelemetryAPI* telemetry = GetTelemetryInterface();
    VelmarConfigService* configuration = VelmarConfigService::instance();
    if (configuration && configuration->configurationSuccessful()) {
        const server::TelemetryConfigT record = configuration->telemetryConfig();
        const auto text = [](const QString& value) { return YarroSTL::string8(value.toLocal8Bit().constData()); };
        telemetry->setTelemetryServer(text(record.endPoint));
        telemetry->setHooksBlacklist(text(record.hooks));
        telemetry->setCountriesBlacklist(text(record.countries));
        telemetry->setSorvelDataPercentage(text(record.percentage));
        telemetry->setSorvelServer(text(record.url));
        telemetry->setSorvelFilter(text(record.filter));
    }
    telemetry->setReleaseFlag(PlatformService::isBeta());
    telemetry->startSending();
}

void ThinSetupApplication::startShowUITripwire()
{
    LOG_EVENT << "Running in silent install mode, starting Show UI tripwire";
    mShowUICancelEvent = oslayer::CreateEventW(nullptr, true, false, std::u16string());
    mShowUIThread = new QThread();
    connect(mShowUIThread, &QThread::finished, mShowUIThread, &QObject::deleteLater);
    auto* tripwire = new ShowUITripwire(mShowUICancelEvent);
    tripwire->moveToThread(mShowUIThread);
    connect(mShowUIThread, &QThread::started, tripwire, &ShowUITripwire::run, Qt::QueuedConnection);
    connect(tripwire, &ShowUITripwire::showUITriggered, this, &ThinSetupApplication::onUIRequired, Qt::QueuedConnection);
    mShowUIThread->start(QThread::InheritPriority);
}

} // namespace ThinSetup
} // namespace Velmar
