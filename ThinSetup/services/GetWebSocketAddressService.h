#pragma once

#include "LocalHost/IService.h"

namespace Velmar {
namespace ThinSetup {
namespace LocalHost {

// Tells the installer page where the local WebSocket server listens.
class GetWebSocketAddressService : public Velmar::Sdk::LocalHost::IService {
    Q_OBJECT
public:
    explicit GetWebSocketAddressService(QObject* parent);

    Velmar::Sdk::LocalHost::ResponseInfo handle(const QUrl& url) override;
    bool requiresAllowedRequester() override { return false; }
};

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
