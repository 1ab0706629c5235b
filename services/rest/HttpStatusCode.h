#pragma once
// The HTTP status of a reply as a number; 0 when the reply carried none.

namespace Velmar {
namespace Services {

// Any status a server sends is a valid value, named or not: the type is a plain int.
enum HttpStatusCode : int {
    HttpStatusNone = 0,
    HttpStatusOk = 200,
    HttpStatusPartialContent = 206,
    HttpStatusMultiStatus = 207,
    HttpStatusBadRequest = 400,
    HttpStatusUnauthorized = 401,
    HttpStatusForbidden = 403,
    HttpStatusNotFound = 404,
    HttpStatusInternalServerError = 500,
    HttpStatusServiceUnavailable = 503,
    HttpStatusGatewayTimeout = 504,
    HttpStatusVersionNotSupported = 505,
};

} // namespace Services
} // namespace Velmar
