#include "services/rest/VelmarAuthServiceClient.h"

#include "services/connection/ConnectionStatesService.h"
#include "services/rest/NetworkAccessManager.h"

namespace Velmar {
namespace Services {

namespace {

bool userOnline(const Session::SessionRef& session)
{
    return Connection::ConnectionStatesService::isUserOnline(session);
}

AuthReply paired(QNetworkReply* reply, const Session::SessionRef& session)
{
    return AuthReply(reply, session.toWeakRef());
}

} // namespace

VelmarAuthServiceClient::VelmarAuthServiceClient(NetworkAccessManager* manager) : VelmarServiceClient(manager) {}

VelmarAuthServiceClient::~VelmarAuthServiceClient() = default;

AuthReply VelmarAuthServiceClient::getAuth(Session::SessionRef session, const QNetworkRequest& request) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::GetOperation, request,
                           [&] { return networkAccessManager()->get(request); }),
                  session);
}

AuthReply VelmarAuthServiceClient::getAuthOffline(Session::SessionRef session, const QNetworkRequest& request) const
{
    return paired(networkAccessManager()->get(request), session);
}

AuthReply VelmarAuthServiceClient::headAuth(Session::SessionRef session, const QNetworkRequest& request) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::HeadOperation, request,
                           [&] { return networkAccessManager()->head(request); }),
                  session);
}

AuthReply VelmarAuthServiceClient::postAuth(Session::SessionRef session, const QNetworkRequest& request,
                                            const QByteArray& data) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::PostOperation, request,
                           [&] { return networkAccessManager()->post(request, data); }),
                  session);
}

AuthReply VelmarAuthServiceClient::postAuth(Session::SessionRef session, const QNetworkRequest& request,
                                            QHttpMultiPart* data) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::PostOperation, request,
                           [&] { return networkAccessManager()->post(request, data); }),
                  session);
}

AuthReply VelmarAuthServiceClient::postAuth(Session::SessionRef session, const QNetworkRequest& request,
                                            QIODevice* data) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::PostOperation, request,
                           [&] { return networkAccessManager()->post(request, data); }),
                  session);
}

AuthReply VelmarAuthServiceClient::putAuth(Session::SessionRef session, const QNetworkRequest& request,
                                           const QByteArray& data) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::PutOperation, request,
                           [&] { return networkAccessManager()->put(request, data); }),
                  session);
}

AuthReply VelmarAuthServiceClient::putAuth(Session::SessionRef session, const QNetworkRequest& request,
                                           QHttpMultiPart* data) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::PutOperation, request,
                           [&] { return networkAccessManager()->put(request, data); }),
                  session);
}

AuthReply VelmarAuthServiceClient::putAuth(Session::SessionRef session, const QNetworkRequest& request,
                                           QIODevice* data) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::PutOperation, request,
                           [&] { return networkAccessManager()->put(request, data); }),
                  session);
}

AuthReply VelmarAuthServiceClient::deleteResourceAuth(Session::SessionRef session, const QNetworkRequest& request) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::DeleteOperation, request,
                           [&] { return networkAccessManager()->deleteResource(request); }),
                  session);
}

AuthReply VelmarAuthServiceClient::sendCustomRequestAuth(Session::SessionRef session, const QNetworkRequest& request,
                                                         const QByteArray& verb, QIODevice* data) const
{
    return paired(sendWhen(userOnline(session), QNetworkAccessManager::CustomOperation, request,
                           [&] { return networkAccessManager()->sendCustomRequest(request, verb, data); }),
                  session);
}

} // namespace Services
} // namespace Velmar
