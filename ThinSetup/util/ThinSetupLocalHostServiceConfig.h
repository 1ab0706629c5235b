#pragma once

#include "LocalHost/ILocalHostConfig.h"

namespace Velmar {
namespace ThinSetup {

class IThinSetupController;
class ThinSetupArgsParser;
class VelmarInstallDetails;

namespace LocalHost {

// The setup's configuration of the local HTTP server: its ports and page services. The page
// services are not part of this build yet: it logs an Error when made and registers nothing, so
// the server answers every path with 404.
class ThinSetupLocalHostServiceConfig : public Velmar::Sdk::LocalHost::ILocalHostConfig {
    Q_OBJECT
public:
    // None is owned.
    ThinSetupLocalHostServiceConfig(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches,
                                    IThinSetupController* flow);

    quint16 port() override { return 3219; }
    quint16 secondaryPort() override { return 3218; }
    bool useThreadPerConnection() override { return true; }
    bool registerServices(Velmar::Sdk::LocalHost::LocalHostServiceHandler*) override { return false; }
    void releaseServices(Velmar::Sdk::LocalHost::LocalHostServiceHandler*) override {}
};

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
