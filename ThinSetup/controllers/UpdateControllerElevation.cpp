// The elevated copy: the first copy starts it through the privileged client service or the
// elevation prompt and waits for it; the elevated copy first removes the old web-helper service.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "LocalHost/LocalHostServer.h"
#include "oslayer/ErrorMapping.h"
#include "services/crypto/CryptoService.h"
#include "services/escalation/IEscalationClient.h"
#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/escalation/ServiceStartStop.h"
#include "services/log/Logger.h"
#include "services/selfupdate/StagedFileList.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace Velmar {
namespace ThinSetup {

namespace {

const QString kWebHelperServiceName = QStringLiteral("Velmar Web Helper Service");
constexpr int kMinimumServiceProtocol = 2;
constexpr int kAttemptsBeforeBypassingService = 2;
// A program that a signal ended reports 128 plus its number (oslayer/ShellExecute.h).
constexpr int kSignalExitBase = 128;

// The launchers of the running setup, for every one a test did not replace.
UpdateController::ElevationLaunchers elevationLaunchersWithDefaults(UpdateController::ElevationLaunchers launchers)
{
    if (!launchers.serviceInstalled)
        launchers.serviceInstalled = [](QString& path) {
            return Escalation::IEscalationClient::isEscalationServiceInstalled(path);
        };
    if (!launchers.protocolVersion)
        launchers.protocolVersion = [](const QString& path, QString& version) {
            return PlatformHelpers::getBinaryVersionTagPC(path, QStringLiteral("EscalationProtocolVersion"), version);
        };
    if (!launchers.throughService)
        launchers.throughService = [](const QStringList& arguments, int& exitCode) {
            return PlatformHelpers::launchElevatedThinSetupUsingService(arguments, true, exitCode);
        };
    if (!launchers.throughPrompt)
        launchers.throughPrompt = [](const QStringList& arguments, int& exitCode) {
            return PlatformHelpers::launchElevatedThinSetup(arguments, true, true, exitCode);
        };
    return launchers;
}

// A setup started by a hand-off runs from the staged or temporary hand-off folder, which every user
// may write: it asks for elevation only for a program that still carries the publisher's
// signature. (The service checks what it starts itself.)
ThinSetupError checkOwnSignatureBeforeElevation()
{
    const QString own = PlatformHelpers::getThinSetupPath();
    if (Services::CryptoService::isValidYarroCertificate(own))
        return ThinSetupError::kNoError;
    ThinSetupError error(ThinSetupError::kInvalidCodeSignature);
    THINSETUP_ERROR_CONTEXT(&error) << "Refusing to elevate a setup without a valid signature.  Executable: " << own;
    return error;
}

} // namespace

ThinSetupError UpdateController::performElevatedSetupTasks()
{
    // 1.
    LOG_EVENT << "Launching elevated setup.";
    QStringList arguments = installArgumentsToCommandline();
    // The page may be served from any port of the local server's series: the elevated copy asks
    // the one this copy really listens on.
    const quint16 pagePort = Sdk::LocalHost::listeningPort();
    if (pagePort != 0 && switches)
        arguments << switches->argumentString(ThinSetupArgsParser::kUIPort, false).arg(pagePort);
    // The staged files' list this account keeps, pinned by its digest: the elevated copy installs
    // nothing that differs from it, whoever changed the Staged folder meanwhile.
    const QString stagedFiles = Services::StagedFileList::argument();
    if (!stagedFiles.isEmpty() && switches)
        arguments << switches->argumentString(ThinSetupArgsParser::kStagedFiles, false).arg(stagedFiles);
    storeInstallArgumentsInSettings();
    const ElevationLaunchers launchers = elevationLaunchersWithDefaults(elevationLaunchers);

    // 2.
    bool serviceAllowed = true;
    if (switchGiven(ThinSetupArgsParser::kUseStagedUpdate)) {
        serviceAllowed = false;
    } else if (switchGiven(ThinSetupArgsParser::kSilent)) {
        serviceAllowed = true;
    } else if (circuitBreaker.attempts >= kAttemptsBeforeBypassingService) {
        LOG_WARNING << "Bypassing elevation via service due to circuit breaker.  # attempts: "
                    << circuitBreaker.attempts;
        serviceAllowed = false;
    }

    // 3.
    ThinSetupError error;
    int exitCode = 0;
    bool launched = false;
    bool throughService = false;
    QString servicePath;
    if (serviceAllowed && installedClient() && launchers.serviceInstalled(servicePath)) {
        LOG_EVENT << "Detected an installed " << productName << " Client Service.  Service: " << servicePath;
        QString protocol;
        if (launchers.protocolVersion(servicePath, protocol).isNoError()) {
            LOG_EVENT << "Installed client service has protocol version: " << protocol;
            bool numeric = false;
            const int version = protocol.trimmed().toInt(&numeric, 10);
            if (numeric && version >= kMinimumServiceProtocol) {
                LOG_EVENT << "Attempting to elevate using the service.";
                error = launchers.throughService(arguments, exitCode);
                if (error.isNoError()) {
                    launched = true;
                    throughService = true;
                } else {
                    THINSETUP_ERROR_CONTEXT(&error) << "Unable to launch elevated ThinSetup using service.";
                    if (!error.isType(ThinSetupError::kLaunchExecutableFailed))
                        return error;
                    if (switches && switches->isSilentAutostart())
                        return error;
                }
            }
        }
    }

    // 4.
    if (!launched) {
        LOG_EVENT << "Attempting to elevate using UAC.";
        exitCode = 0;
        error = switchGiven(ThinSetupArgsParser::kHandoff) ? checkOwnSignatureBeforeElevation()
                                                           : ThinSetupError(ThinSetupError::kNoError);
        if (error.isNoError())
            error = launchers.throughPrompt(arguments, exitCode);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to launch elevated ThinSetup.";
            if (error.isType(ThinSetupError::kLaunchExecutableFailedUserCanceled))
                circuitBreaker.removeJson();
            return error;
        }
    }

    // 5.
    if (installDetails)
        installDetails->refresh();
    elevatedViaService = throughService;
    registerAutostartBehavior();

    // 6.
    if (exitCode != 0) {
        const bool known = exitCode > 0 && exitCode <= ThinSetupError::kUnused;
        ThinSetupError failure(known ? static_cast<ThinSetupError::value>(exitCode) : ThinSetupError::kInvalid);
        // The setup's own codes are small: 128 and a signal's number is a copy that a signal
        // ended before it could give any (killed, or crashed past its handler).
        if (exitCode > kSignalExitBase && exitCode < kSignalExitBase + NSIG)
            THINSETUP_ERROR_CONTEXT(&failure) << "Elevated ThinSetup ended by signal " << exitCode - kSignalExitBase
                                              << " without a result; exit code: " << exitCode;
        else
            THINSETUP_ERROR_CONTEXT(&failure) << "Elevated ThinSetup returned error code: " << exitCode;
        return failure;
    }
    recordSuccessfulInstall();
    LOG_EVENT << "Elevated setup steps completed successfully.";
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::prepareElevatedSteps()
{
    LOG_EVENT << "Preparing for elevated steps.";
    const QString webHelper = installArguments.installFolder + QStringLiteral("/VelmarWebHelperService.exe");
    if (QFileInfo::exists(webHelper)) {
        LOG_EVENT << "Uninstalling " << productName << " Web Helper Service (if installed).";
        bool running = false;
        const bool installed = Escalation::QueryVelmarServiceStatus(kWebHelperServiceName, running);
        if (installed) {
            LOG_EVENT << productName << " Web Helper Service Installed: " << installed << " Running: " << running;
            if (!Escalation::UnRegisterService(kWebHelperServiceName)) {
                ThinSetupError error(ThinSetupError::kSystemError);
                error.code = static_cast<qint32>(oslayer::GetLastError());
                THINSETUP_ERROR_CONTEXT(&error) << "Unable to uninstall Velmar Web Helper Service: " << webHelper
                                                << " Error code: " << error.code;
                return error;
            }
        } else {
            LOG_EVENT << productName << " Web Helper Service was not installed.";
        }
        // Its program stays until the new files are in (the copy step removes it then): a copy
        // that fails leaves the old install with it.
    }
    const QString downgrade = switches ? switches->value(ThinSetupArgsParser::kDowngradeTo) : QString();
    if (!downgrade.isEmpty())
        LOG_EVENT << "Handling downgrade to version: " << downgrade;
    return ThinSetupError::kNoError;
}

} // namespace ThinSetup
} // namespace Velmar
