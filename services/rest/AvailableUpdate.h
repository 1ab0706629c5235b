#pragma once
// What the update service offers for an installed client version.

#include <QDateTime>
#include <QString>

namespace Velmar {
namespace Services {

struct AvailableUpdate {
    enum UpdateRule { Optional = 0, Required = 1, Mandatory = 2 };

    QString version;
    QString buildType;
    QString downloadURL;
    // Optional unless the answer names a rule.
    int updateRule = Optional;
    QString eulaVersion;
    QString eulaURL;
    QDateTime activationDate;
};

} // namespace Services
} // namespace Velmar
