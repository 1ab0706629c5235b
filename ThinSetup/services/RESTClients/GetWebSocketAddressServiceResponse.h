#pragma once
// The first copy's answer to the WebSocket address question: a JSON object whose "address" holds
// the URL of its WebSocket server.

#include "services/rest/VelmarServiceResponse.h"

#include <QString>

namespace Velmar {
namespace ThinSetup {

class GetWebSocketAddressServiceResponse : public Services::VelmarServiceResponse {
    Q_OBJECT

public:
    // Takes the reply. A failed response deletes itself later.
    explicit GetWebSocketAddressServiceResponse(QNetworkReply* reply);

    // Empty when the answer named none.
    QString getWebSocketUrl() const { return mAddress; }

protected:
    bool parseSuccessBody(QIODevice* body) override;

private:
    QString mAddress;
};

} // namespace ThinSetup
} // namespace Velmar
