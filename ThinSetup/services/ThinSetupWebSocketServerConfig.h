#pragma once

#include "LocalHost/IWebSocketServerConfig.h"
#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupUIControllerState.h"

#include <QJsonObject>
#include <QString>

namespace Velmar {
namespace ThinSetup {

class ThinSetupUIController;

// The setup's configuration of the local WebSocket server and the one place where the messages on
// it are read and written: the installer page's actions and the elevated copy's progress and
// errors come in, the localization, branding and UI-state messages go out to every client.
class ThinSetupWebSocketServerConfig : public Velmar::LocalHost::IWebSocketServerConfig {
    Q_OBJECT

public:
    // The UI controller is not owned.
    ThinSetupWebSocketServerConfig(ThinSetupUIController* uiController, const QString& locale);
    ~ThinSetupWebSocketServerConfig() override;

    quint16 port() override { return 3229; }
    QString name() override { return QStringLiteral("thinsetup"); }
    int enabled() override { return 1; }

    // The page's strings: the built-in language file, then the one beside the program.
    QJsonObject localizedStrings() const;

signals:
    void remoteInstallationProgress(Velmar::ThinSetup::ThinSetupInstallationProgress progress);

public slots:
    void onClientConnected() override;
    void onPushMessageReceived(QJsonObject message) override;
    void onUIStateChanged(Velmar::ThinSetup::ThinSetupUIControllerState state);

private:
    void sendLocalization();
    void sendBranding();
    void sendUIState();
    void performAction(const QJsonObject& message);
    void receiveRemoteError(const QJsonObject& message);

    ThinSetupUIController* m_controller;
    QString m_locale;
    QMetaObject::Connection m_stateConnection;
};

} // namespace ThinSetup
} // namespace Velmar
