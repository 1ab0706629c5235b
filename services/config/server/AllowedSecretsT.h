#pragma once

#include <QString>

namespace server {

// The client secrets that sign the machine-identity token. Secrets: never log these values.
struct AllowedSecretsT {
    AllowedSecretsT();

    QString allowedSecretV1;
    QString allowedSecretV2;
};

} // namespace server
