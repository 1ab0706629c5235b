#include "services/rest/SessionError.h"

namespace Velmar {
namespace Services {
namespace Session {

SessionError::SessionError(restError error)
    : mRestError(error)
    , mErrorCode(convert(error))
{
}

SessionError::SessionError(HttpStatusCode status, ErrorCode code)
    : mRestError(convertToRest(status))
    , mErrorCode(code)
{
}

SessionError& SessionError::operator=(restError error)
{
    mRestError = error;
    mErrorCode = convert(error);
    return *this;
}

void SessionError::overrideSessionErrorCode(ErrorCode code)
{
    mRestError = restErrorSuccess;
    mErrorCode = code;
}

ErrorCode SessionError::convert(restError error)
{
    const int value = error;
    if (value == 0)
        return ErrorCodeSuccess;
    if (value >= -9 && value <= -2)
        return ErrorCodeNetwork;
    switch (value) {
    case 1100:
    case 1201:
    case 1202:
    case 1203:
    case 1300:
    case 1301:
    case 1302:
    case 1310:
    case 1311:
    case 1320:
    case 1321:
    case 30002:
        return ErrorCodeIdentityService;
    case 1400:
        return ErrorCodeOfflineAuthUnavailable;
    case 1401:
        return ErrorCodeOfflineAuthFailed;
    case 10001:
        return ErrorCodeAuthenticationFailed;
    case 10003:
        return ErrorCodeRememberMeFailed;
    case 10044:
    case 10061:
    case 10062:
        return ErrorCodeTokenInvalid;
    case 10134:
        return ErrorCodePasswordChangeRequired;
    default:
        return ErrorCodeUnknown;
    }
}

restError SessionError::convertToRest(HttpStatusCode status)
{
    const int value = status;
    if (value == 0 || (value >= 200 && value <= 206))
        return restErrorSuccess;
    if ((value >= 500 && value <= 503) || value == 505)
        return restErrorNetworkConnectionrefused;
    if (value == 504)
        return restErrorNetworkTimeout;
    return restErrorUnknown;
}

} // namespace Session
} // namespace Services
} // namespace Velmar
