#include "services/rest/Corv2Error.h"

namespace Velmar {
namespace Services {

Corv2Error::Corv2Error()
{
    errorTable();
}

const QHash<QString, restError>& Corv2Error::errorTable()
{
    // Made once, whichever thread constructs the first error.
    static const QHash<QString, restError> table = {
        {QStringLiteral("invalid_request"), restErrorIdentityInvalidRequest},
        {QStringLiteral("invalid_client"), restErrorIdentityInvalidClient},
        {QStringLiteral("invalid_grant"), restErrorIdentityInvalidGrant},
        {QStringLiteral("invalid_scope"), restErrorIdentityInvalidScope},
        {QStringLiteral("invalid_token"), restErrorCorvane2InvalidToken},
        {QStringLiteral("unauthorized_client"), restErrorIdentityUnauthorizedClient},
        {QStringLiteral("unsupported_grant_type"), restErrorIdentityUnsupportedGrantType},
    };
    return table;
}

} // namespace Services
} // namespace Velmar
