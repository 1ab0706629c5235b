#pragma once
// The elevated copy's question to the first copy's local HTTP server: where its WebSocket server
// listens.

#include "services/rest/VelmarClientFactory.h"
#include "services/rest/VelmarServiceClient.h"

namespace Velmar {
namespace ThinSetup {

class GetWebSocketAddressServiceResponse;

class GetWebSocketAddressServiceClient : public Services::VelmarServiceClient {
public:
    // The first copy's local HTTP port.
    static constexpr quint16 kFirstCopyPort = 3219;

    // A new response that the caller owns; it deletes itself (later) when it fails.
    static GetWebSocketAddressServiceResponse* getWebSocketUrl();

    ~GetWebSocketAddressServiceClient() override;

private:
    friend class Services::VelmarClientFactory<GetWebSocketAddressServiceClient>;
    explicit GetWebSocketAddressServiceClient(Services::NetworkAccessManager* manager);

    GetWebSocketAddressServiceResponse* getWebSocketUrlPriv() const;
};

} // namespace ThinSetup
} // namespace Velmar
