#pragma once

#include "LocalHost/IService.h"

namespace Velmar {
namespace ThinSetup {

class IThinSetupController;

namespace LocalHost {

// The licence agreement that the install flow downloaded, as HTML whose scripts never run: it
// comes from the network and is shown in the installer page's own origin.
class GetEulaService : public Velmar::Sdk::LocalHost::IService {
    Q_OBJECT
public:
    // The flow is not owned.
    GetEulaService(QObject* parent, IThinSetupController* flow);

    Velmar::Sdk::LocalHost::ResponseInfo handle(const QUrl& url) override;
    bool requiresAllowedRequester() override { return false; }

private:
    IThinSetupController* m_flow;
};

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
