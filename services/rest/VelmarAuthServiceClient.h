#pragma once
// The base of the clients that act for a signed-in user: each verb sends only while the user is
// online and returns the reply with a weak reference to the session it was made for.

#include "services/rest/VelmarServiceClient.h"
#include "services/session/AbstractSession.h"

#include <QPair>
#include <QWeakPointer>

namespace Velmar {
namespace Services {

using AuthReply = QPair<QNetworkReply*, QWeakPointer<Session::AbstractSession>>;

class VelmarAuthServiceClient : public VelmarServiceClient {
public:
    ~VelmarAuthServiceClient() override;

    AuthReply getAuth(Session::SessionRef session, const QNetworkRequest& request) const;
    // Sent whatever the user's state.
    AuthReply getAuthOffline(Session::SessionRef session, const QNetworkRequest& request) const;
    AuthReply headAuth(Session::SessionRef session, const QNetworkRequest& request) const;
    AuthReply postAuth(Session::SessionRef session, const QNetworkRequest& request, const QByteArray& data) const;
    AuthReply postAuth(Session::SessionRef session, const QNetworkRequest& request, QHttpMultiPart* data) const;
    AuthReply postAuth(Session::SessionRef session, const QNetworkRequest& request, QIODevice* data) const;
    AuthReply putAuth(Session::SessionRef session, const QNetworkRequest& request, const QByteArray& data) const;
    AuthReply putAuth(Session::SessionRef session, const QNetworkRequest& request, QHttpMultiPart* data) const;
    AuthReply putAuth(Session::SessionRef session, const QNetworkRequest& request, QIODevice* data) const;
    AuthReply deleteResourceAuth(Session::SessionRef session, const QNetworkRequest& request) const;
    AuthReply sendCustomRequestAuth(Session::SessionRef session, const QNetworkRequest& request,
                                    const QByteArray& verb, QIODevice* data) const;

protected:
    explicit VelmarAuthServiceClient(NetworkAccessManager* manager);
};

} // namespace Services
} // namespace Velmar
