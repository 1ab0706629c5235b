#pragma once
// The outcome of a session operation: the REST code behind it and the coarser session code that
// the login screens act on.

#include "services/rest/HttpStatusCode.h"
#include "services/rest/RestError.h"

#include <QMetaType>

namespace Velmar {
namespace Services {
namespace Session {

// The session outcomes that a REST code converts to; the sessions add values of their own.
enum ErrorCode : int {
    ErrorCodeSuccess = 0,
    ErrorCodeNetwork = 1,
    ErrorCodeRememberMeFailed = 2,
    ErrorCodeTokenInvalid = 3,
    ErrorCodeOfflineAuthFailed = 5,
    ErrorCodeOfflineAuthUnavailable = 6,
    ErrorCodePasswordChangeRequired = 7,
    ErrorCodeUnknown = 9,
    ErrorCodeAuthenticationFailed = 14,
    ErrorCodeIdentityService = 15,
};

class SessionError {
public:
    SessionError() = default;
    SessionError(restError error);
    SessionError(HttpStatusCode status, ErrorCode code);
    SessionError(const SessionError&) = default;
    SessionError(SessionError&&) = default;
    SessionError& operator=(const SessionError&) = default;
    SessionError& operator=(SessionError&&) = default;
    SessionError& operator=(restError error);

    // Only the session code takes part.
    bool operator==(ErrorCode code) const { return mErrorCode == code; }

    // For outcomes that no REST exchange produced: the REST code becomes 0.
    void overrideSessionErrorCode(ErrorCode code);

    restError restErrorCode() const { return mRestError; }
    ErrorCode errorCode() const { return mErrorCode; }

private:
    static ErrorCode convert(restError error);
    static restError convertToRest(HttpStatusCode status);

    restError mRestError = restErrorSuccess;
    ErrorCode mErrorCode = ErrorCodeSuccess;
};

} // namespace Session
} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::Session::SessionError)
