#include "services/rest/HttpServiceResponse.h"

#include "services/connection/ConnectionStatesService.h"

namespace Velmar {
namespace Services {

using Connection::ConnectionStatesService;

HttpServiceResponse::HttpServiceResponse(QNetworkReply* reply) : mReply(reply)
{
    connect(mReply, &QNetworkReply::finished, this, &HttpServiceResponse::onReplyFinished);
    // Without the connection states service no state change aborts a response.
    if (ConnectionStatesService* states = ConnectionStatesService::instance()) {
        connect(states, &ConnectionStatesService::userConnectionStateChanged, this,
                &HttpServiceResponse::onConnectionStateChanged);
        connect(states, &ConnectionStatesService::globalConnectionStateChanged, this,
                &HttpServiceResponse::onGlobalConnectionStateChanged);
    }
}

HttpServiceResponse::~HttpServiceResponse()
{
    delete mReply;
}

bool HttpServiceResponse::isRunning() const
{
    return mReply && mReply->isRunning();
}

bool HttpServiceResponse::isFinished() const
{
    return mReply && mReply->isFinished();
}

void HttpServiceResponse::abort()
{
    if (mReply)
        mReply->abort();
}

void HttpServiceResponse::onReplyFinished()
{
    // 1. Read first: processReply may change it.
    const bool deleteAfterwards = mDeleteOnFinish;
    // 2.
    processReply();
    // 3.
    emit finished();
    // 4.
    if (deleteAfterwards)
        deleteLater();
}

void HttpServiceResponse::onGlobalConnectionStateChanged(bool online)
{
    onConnectionStateChanged(online, Session::SessionRef());
}

void HttpServiceResponse::onConnectionStateChanged(bool, Session::SessionRef session)
{
    bool online = ConnectionStatesService::isGlobalStateOnline(false);
    if (online && session)
        online = !ConnectionStatesService::isUserManualOfflineFlagSet(session);
    if (!online && mReply)
        mReply->abort();
}

} // namespace Services
} // namespace Velmar
