#pragma once
// The base of every client of the platform's services, and the small helpers over a session
// that the clients share.

#include "services/rest/HttpServiceClient.h"
#include "services/session/AbstractSession.h"

#include <QByteArray>
#include <QString>

namespace Velmar {
namespace Services {

class VelmarServiceClient : public HttpServiceClient {
public:
    ~VelmarServiceClient() override = 0;

protected:
    explicit VelmarServiceClient(NetworkAccessManager* manager);
    void debugRequest(const QNetworkRequest& request, QByteArray body) const;
};

// "true" or "false".
QByteArray boolStr(bool value);
// The session's account user id as text; empty for no user.
QString corvaneId(Session::SessionRef session);
QString escapedCorvaneId(Session::SessionRef session);
// The session's access token text.
QString sessionToken(Session::SessionRef session);

} // namespace Services
} // namespace Velmar
