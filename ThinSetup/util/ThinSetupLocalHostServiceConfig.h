#pragma once

#include "LocalHost/ILocalHostConfig.h"

#include <QStringList>

namespace Velmar {
namespace ThinSetup {

class IThinSetupController;
class ThinSetupArgsParser;
class VelmarInstallDetails;

namespace LocalHost {

// The setup's configuration of the local HTTP server: its ports and the installer page's services
// (the page's files, the WebSocket address and the licence agreement).
class ThinSetupLocalHostServiceConfig : public Velmar::Sdk::LocalHost::ILocalHostConfig {
    Q_OBJECT
public:
    // None is owned.
    ThinSetupLocalHostServiceConfig(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches,
                                    IThinSetupController* flow);

    quint16 port() override { return 3219; }
    quint16 secondaryPort() override { return 3218; }
    bool useThreadPerConnection() override { return true; }
    bool registerServices(Velmar::Sdk::LocalHost::LocalHostServiceHandler* handler) override;
    void releaseServices(Velmar::Sdk::LocalHost::LocalHostServiceHandler*) override {}

    // The page's search roots: the branding file's folder (when the setup was given one), then
    // the built-in page.
    QStringList searchRoots() const;

private:
    [[maybe_unused]] VelmarInstallDetails* m_installDetails;
    ThinSetupArgsParser* m_switches;
    IThinSetupController* m_flow;
};

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
