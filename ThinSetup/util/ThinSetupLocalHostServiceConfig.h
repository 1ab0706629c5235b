#pragma once

#include "LocalHost/ILocalHostConfig.h"

namespace Velmar {
namespace ThinSetup {

class IThinSetupController;
class ThinSetupArgsParser;
class VelmarInstallDetails;

namespace LocalHost {

// The setup's configuration of the local HTTP server: its ports and page services. Not part of
// this build yet: it logs an Error when made and registers nothing.
class ThinSetupLocalHostServiceConfig : public Velmar::Sdk::LocalHost::ILocalHostConfig {
public:
    // None is owned.
    ThinSetupLocalHostServiceConfig(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches,
                                    IThinSetupController* flow);
};

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
