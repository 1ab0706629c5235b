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
    // The first copy's local HTTP port when its command line names none.
    static constexpr quint16 kFirstCopyPort = 3219;

    // The port the first copy named with "/UIPort:<n>" (1 to 65535, decimal digits only);
    // kFirstCopyPort when `switchValue` is empty or not such a port.
    static quint16 firstCopyPort(const QString& switchValue);

    // A new response that the caller owns, asking the first copy's server on `port`; it deletes
    // itself (later) when it fails.
    static GetWebSocketAddressServiceResponse* getWebSocketUrl(quint16 port = kFirstCopyPort);

    ~GetWebSocketAddressServiceClient() override;

private:
    friend class Services::VelmarClientFactory<GetWebSocketAddressServiceClient>;
    explicit GetWebSocketAddressServiceClient(Services::NetworkAccessManager* manager);

    GetWebSocketAddressServiceResponse* getWebSocketUrlPriv(quint16 port) const;
};

} // namespace ThinSetup
} // namespace Velmar
