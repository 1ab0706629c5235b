#include "ThinSetup/services/ThinSetupWebSocketServerConfig.h"

#include "ThinSetup/services/ThinSetupPageMessages.h"
#include "ThinSetup/util/ThinSetupError.h"
#include "ThinSetup/util/ThinSetupUIController.h"

#include "services/log/Logger.h"
#include "services/platform/PlatformServiceDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

namespace Velmar {
namespace ThinSetup {

namespace {

// Page texts from disk are read beside the program (never from the current folder, which may be
// a downloads folder), and only when no one but their owner could have written them there.
bool isOwnerWritableOnly(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

bool isOpenableUrl(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace

ThinSetupWebSocketServerConfig::ThinSetupWebSocketServerConfig(ThinSetupUIController* uiController,
                                                               const QString& locale)
    : m_controller(uiController), m_locale(locale)
{
    // The connections below carry these values between threads.
    registerThinSetupMetaTypes();
    qRegisterMetaType<ThinSetupUIControllerState>("Velmar::ThinSetup::ThinSetupUIControllerState");
    if (!m_controller)
        return;
    m_stateConnection = connect(m_controller, &ThinSetupUIController::stateChanged, this,
                                &ThinSetupWebSocketServerConfig::onUIStateChanged, Qt::QueuedConnection);
    connect(this, &ThinSetupWebSocketServerConfig::remoteInstallationProgress, m_controller,
            &ThinSetupUIController::onReceivedInstallationProgress, Qt::QueuedConnection);
}

ThinSetupWebSocketServerConfig::~ThinSetupWebSocketServerConfig()
{
    disconnect(m_stateConnection);
}

QJsonObject ThinSetupWebSocketServerConfig::localizedStrings() const
{
    const QString name = QStringLiteral("ThinSetupStrings_%1.xml").arg(m_locale);
    QJsonObject strings;
    readLanguageFile(QStringLiteral(":/Resources/lang/") + name, m_locale, strings);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/lang");
    const QString overrides = folder + QLatin1Char('/') + name;
    if (isOwnerWritableOnly(folder) && isOwnerWritableOnly(overrides))
        readLanguageFile(overrides, m_locale, strings);
    return strings;
}

void ThinSetupWebSocketServerConfig::onClientConnected()
{
    sendLocalization();
    sendBranding();
    sendUIState();
}

void ThinSetupWebSocketServerConfig::onUIStateChanged(ThinSetupUIControllerState)
{
    sendUIState();
}

void ThinSetupWebSocketServerConfig::sendLocalization()
{
    emit newPushMessageAvailable(QJsonObject { { QStringLiteral("type"), QStringLiteral("localization-strings") },
                                               { QStringLiteral("locale"), m_locale },
                                               { QStringLiteral("strings"), localizedStrings() } });
}

void ThinSetupWebSocketServerConfig::sendBranding()
{
    emit newPushMessageAvailable(buildBrandingMessage(m_controller ? m_controller->pageData() : ThinSetupUIPageData()));
}

void ThinSetupWebSocketServerConfig::sendUIState()
{
    if (!m_controller) {
        emit newPushMessageAvailable(buildUIStateMessage(ThinSetupUIPageData(), nullptr, nullptr));
        return;
    }
    emit newPushMessageAvailable(
        buildUIStateMessage(m_controller->pageData(), m_controller->installDetails(), m_controller->switches()));
}

void ThinSetupWebSocketServerConfig::onPushMessageReceived(QJsonObject message)
{
    const QString type = message.value(QStringLiteral("type")).toString().toLower();
    if (type == QLatin1String("get-ui-state")) {
        sendUIState();
    } else if (type == QLatin1String("get-localized-strings")) {
        sendLocalization();
    } else if (type == QLatin1String("action")) {
        performAction(message);
    } else if (type == QLatin1String("remote-ui-progress")) {
        ThinSetupInstallationProgress progress;
        progress.state = message.value(QStringLiteral("state")).toInt();
        progress.progressType = message.value(QStringLiteral("progress-type")).toInt();
        progress.value = float(message.value(QStringLiteral("value")).toDouble());
        emit remoteInstallationProgress(progress);
    } else if (type == QLatin1String("remote-setup-error")) {
        receiveRemoteError(message);
    }
}

void ThinSetupWebSocketServerConfig::receiveRemoteError(const QJsonObject& message)
{
    ThinSetupError error(qint64(message.value(QStringLiteral("etype")).toInt()));
    error.code = message.value(QStringLiteral("ecode")).toInt();
    const QJsonArray context = message.value(QStringLiteral("context")).toArray();
    for (const QJsonValue& value : context) {
        const QJsonObject entry = value.toObject();
        error.addContext({ entry.value(QStringLiteral("file")).toString(), entry.value(QStringLiteral("line")).toInt(),
                           entry.value(QStringLiteral("function")).toString(),
                           entry.value(QStringLiteral("message")).toString() });
    }
    LOG_ERROR << "Received error from elevated instance: " << error.toString();
}

void ThinSetupWebSocketServerConfig::performAction(const QJsonObject& message)
{
    const QString action = message.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("action-open-external-url")) {
        // Only the scheme and host go without case (the parsed address keeps them in lower
        // case); a path or query is opened as the page gave it.
        const QString text = message.value(QStringLiteral("url")).toString();
        const QUrl url(text, QUrl::StrictMode);
        // A page's message opens web addresses only, never a file or a script.
        if (!text.isEmpty() && isOpenableUrl(url))
            Velmar::Services::PlatformService::asyncOpenUrlAndSwitchToApp(url);
        return;
    }
    ThinSetupUIController* ui = m_controller;
    if (!ui)
        return;
    auto flag = [&message](const char* key) { return message.value(QLatin1String(key)).toBool(false); };
    if (action == QLatin1String("action-start")) {
        emit ui->showInstallationOptions();
    } else if (action == QLatin1String("action-choose-folder")) {
        ui->chooseFolder();
    } else if (action == QLatin1String("action-install")) {
        if (flag("acceptEula"))
            ui->install(flag("createDesktopShortcut"), flag("createMenuShortcut"), flag("autostart"),
                        flag("keepGamesUpToDate"), flag("keepVelmarUpToDate"), flag("telemetryOptOut"),
                        flag("betaOptIn"));
    } else if (action == QLatin1String("action-show-release-notes")) {
        ui->showReleaseNotes();
    } else if (action == QLatin1String("action-update-automatically")) {
        ui->updateAutomatically();
    } else if (action == QLatin1String("action-update-once")) {
        ui->updateOnce();
    } else if (action == QLatin1String("action-refuse-update")) {
        ui->refuseUpdate();
    } else if (action == QLatin1String("action-update-eula-accept")) {
        ui->acceptUpdateEula();
    } else if (action == QLatin1String("action-update-eula-decline")) {
        emit ui->showUpdateOptions();
    } else if (action == QLatin1String("action-eula-print")) {
        ui->printEula();
    } else if (action == QLatin1String("action-cancel")) {
        emit ui->inputAvailableUserCancel();
    } else if (action == QLatin1String("action-retry")) {
        emit ui->inputAvailableUserRetry();
    } else if (action == QLatin1String("action-exit")) {
        emit ui->exitThinSetup();
    }
}

} // namespace ThinSetup
} // namespace Velmar
