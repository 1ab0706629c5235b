#include "ThinSetup/services/ThinSetupPageMessages.h"

#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QXmlStreamReader>

namespace Velmar {
namespace ThinSetup {

namespace {

using State = ThinSetupUIControllerState;

const QString kFactPrefix = QStringLiteral("velmar_installer_did_you_know_fact_");
const QString kEulaUrl = QStringLiteral("/getEula");

QString pageId(State::value state)
{
    switch (state) {
    case State::kError: return QStringLiteral("page-error");
    case State::kDisplayStartingScreen: return QStringLiteral("page-starting");
    case State::kDisplaySplashScreen: return QStringLiteral("page-splash");
    case State::kDisplayInstallationOptions: return QStringLiteral("page-installoptions");
    case State::kDisplayUpdateOptions: return QStringLiteral("page-mandatoryupdateoptions");
    case State::kDisplayUpdateEula: return QStringLiteral("page-eula");
    case State::kDisplayInstallationBusy: return QStringLiteral("page-install-busy");
    case State::kDisplayInstallationProgress: return QStringLiteral("page-install-progress");
    case State::kDisplayInstallationComplete: return QStringLiteral("page-install-complete");
    case State::kDisplayCancellationWarning: return QStringLiteral("page-cancellation-warning");
    default: return QStringLiteral("page-unknown");
    }
}

QString translated(const char* key)
{
    return QCoreApplication::translate("ThinSetupUIController", key);
}

QJsonObject installOptions(const ThinSetupUIPageData& data)
{
    const ThinSetupInstallArguments& defaults = data.waitInfo.defaultArguments;
    return QJsonObject {
        { QStringLiteral("selectedFolder"), data.selectedFolder },
        { QStringLiteral("selectFolderEnabled"), data.selectFolderEnabled },
        { QStringLiteral("installEnabled"), data.installEnabled },
        { QStringLiteral("createDesktopShortcut"), defaults.desktopShortcut },
        { QStringLiteral("createMenuShortcut"), defaults.startMenuShortcut },
        { QStringLiteral("autostart"), defaults.autostart },
        { QStringLiteral("keepGamesUpToDate"), defaults.keepGamesUpToDate },
        { QStringLiteral("keepVelmarUpToDate"), defaults.keepClientUpToDate },
        { QStringLiteral("telemetryOptOut"), defaults.telemetryOptOut },
        { QStringLiteral("betaOptIn"), defaults.betaOptIn },
        { QStringLiteral("eulaUrl"), kEulaUrl },
    };
}

} // namespace

double progressPercent(const ThinSetupInstallationProgress& progress)
{
    const float half = 0.5f;
    switch (progress.progressType) {
    case 0: return double(progress.value * half);
    case 1: return double(progress.value * half + 50.0f);
    default: return double(progress.value);
    }
}

void addErrorTexts(const ThinSetupError& error, QJsonObject& message)
{
    const char* title = "velmar_installer_error_title";
    QString description = translated("velmar_installer_error_description");
    bool details = true;
    switch (error.type) {
    case ThinSetupError::kUpdateServiceError:
        title = "velmar_installer_offline_title";
        description = translated("velmar_installer_offline_description");
        break;
    case ThinSetupError::kLaunchExecutableFailedUserCanceled:
        title = "velmar_installer_error_uac_title";
        description = translated("velmar_installer_error_uac_description");
        details = false;
        break;
    case ThinSetupError::kCompatibilityModeError:
        title = "velmar_installer_error_compatmode_title";
        description = translated("velmar_installer_error_compatmode_description");
        break;
    case ThinSetupError::kFileDeleteError:
    case ThinSetupError::kFileDeleteElevatedError:
        description = error.text.isEmpty() ? translated("velmar_installer_error_lockedfile_description")
                                           : translated("velmar_installer_error_process_description").arg(error.text);
        break;
    case ThinSetupError::kRestrictedAccessModeFailure:
        title = "kairo_client_auth_loss_requires_restart_title";
        description = translated("velmar_installer_mandatory_text");
        break;
    default:
        break;
    }
    message.insert(QStringLiteral("errorTitle"), translated(title));
    message.insert(QStringLiteral("errorDescription"), description);
    message.insert(QStringLiteral("showErrorDetails"), details);
}

QJsonObject buildUIStateMessage(const ThinSetupUIPageData& data, const VelmarInstallDetails* installDetails,
                                const ThinSetupArgsParser* switches)
{
    const State::value state = data.state.get();
    QJsonObject message { { QStringLiteral("type"), QStringLiteral("ui-state") },
                          { QStringLiteral("pageId"), pageId(state) } };
    switch (state) {
    case State::kError: {
        const ThinSetupError& error = data.lastError;
        message.insert(QStringLiteral("errorCode"), QStringLiteral("%1:%2").arg(error.type).arg(error.code));
        message.insert(QStringLiteral("retryable"), error.retryable != 0);
        addErrorTexts(error, message);
        const bool installed = installDetails && installDetails->isInstalled();
        const bool staged = switches && switches->flag(ThinSetupArgsParser::kUseStagedUpdate);
        message.insert(QStringLiteral("showLaunchVelmar"), installed && !staged);
        break;
    }
    case State::kDisplaySplashScreen:
        message.insert(QStringLiteral("installedVersion"),
                       installDetails ? installDetails->getInstalledVersion() : QString());
        break;
    case State::kDisplayInstallationOptions:
        message.insert(QStringLiteral("installoptions"), installOptions(data));
        break;
    case State::kDisplayUpdateEula:
        message.insert(QStringLiteral("installoptions"), QJsonObject { { QStringLiteral("eulaUrl"), kEulaUrl } });
        break;
    case State::kDisplayInstallationProgress:
        message.insert(QStringLiteral("progress"), progressPercent(data.progress));
        break;
    default:
        break;
    }
    return message;
}

QJsonObject buildBrandingMessage(const ThinSetupUIPageData& data)
{
    QJsonObject config = data.branding.found ? data.branding.config : QJsonObject();
    config.insert(QStringLiteral("platform"), QStringLiteral("PC"));
    return QJsonObject { { QStringLiteral("type"), QStringLiteral("ui-branding-config") },
                         { QStringLiteral("config"), config } };
}

void readLanguageFile(const QString& path, const QString& locale, QJsonObject& strings)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QMap<int, QString> facts;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("locStrings")) {
            if (xml.attributes().value(QLatin1String("locale")) != locale)
                break;
        } else if (xml.name() == QLatin1String("locString")) {
            const QString key = xml.attributes().value(QLatin1String("Key")).toString();
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            bool numbered = false;
            const int number = key.toLower().startsWith(kFactPrefix) ? key.mid(kFactPrefix.size()).toInt(&numbered, 10) : 0;
            if (numbered) {
                if (!text.trimmed().isEmpty())
                    facts.insert(number, text.trimmed());
            } else {
                strings.insert(key, text);
            }
        }
    }
    QJsonArray ordered;
    for (const QString& fact : facts)
        ordered.append(fact);
    strings.insert(QStringLiteral("velmar_installer_did_you_know_facts"), ordered);
}

} // namespace ThinSetup
} // namespace Velmar
