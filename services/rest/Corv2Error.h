#pragma once
// The account service's OAuth error, decoded from a JSON error body.

#include "services/rest/RestError.h"

#include <QHash>
#include <QString>

namespace Velmar {
namespace Services {

struct Corv2Error {
    Corv2Error();

    int code = -1;
    QString description = QStringLiteral("Unknown Corv2 error");
    QString error = QStringLiteral("error");

    // The OAuth error names and their result codes.
    static const QHash<QString, restError>& errorTable();
};

} // namespace Services
} // namespace Velmar
