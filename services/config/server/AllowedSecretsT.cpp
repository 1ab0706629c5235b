#include "services/config/server/AllowedSecretsT.h"

namespace server {

// The values a configuration without secrets falls back to; kept in this one file so that they
// are not copied into every user of the record.
AllowedSecretsT::AllowedSecretsT()
    : allowedSecretV1(QStringLiteral("Hv3pQ8mLx2RkT9wNc4JbZs7Fd6GyE1aU"))
    , allowedSecretV2(QStringLiteral("tq5MwXe2YnB8rKs4VhC7uLg3PjD9fZaR"))
{
}

} // namespace server
