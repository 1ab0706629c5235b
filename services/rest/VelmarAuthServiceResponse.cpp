#include "services/rest/VelmarAuthServiceResponse.h"

#include "services/session/SessionService.h"

namespace Velmar {
namespace Services {

VelmarAuthServiceResponse::VelmarAuthServiceResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply), mSkipSessionCheck(true)
{
}

VelmarAuthServiceResponse::VelmarAuthServiceResponse(AuthReply reply)
    : VelmarServiceResponse(reply.first), mUserSession(reply.second), mSkipSessionCheck(false)
{
}

VelmarAuthServiceResponse::~VelmarAuthServiceResponse() = default;

void VelmarAuthServiceResponse::processReply()
{
    // 1. An ended session's outcome is not reported, and not logged either.
    if (!mSkipSessionCheck && !Session::SessionService::isValidSession(mUserSession.toStrongRef())) {
        setError(restErrorSessionExpired);
        emit error(restErrorSessionExpired);
        return;
    }
    // 2.
    VelmarServiceResponse::processReply();
}

} // namespace Services
} // namespace Velmar
