#pragma once
// The signed-in account.

#include "services/session/ServerUserData.h"

#include <QString>

namespace Velmar {
namespace Services {

class User : public ServerUserData {
public:
    // Both ids, the public id and the e-mail address present.
    bool isValid() const override;
    // Forgets who the user is; the account's status fields stay.
    void clear() override;

    qint64 userId = 0;
    qint64 personaId = 0;
    QString yarroId;
    QString firstName;
    QString lastName;
    QString country;
    QString email;
    QString emailStatus;
    QString globalOptin;
    QString dateCreated;
    // Only the account service's answer sets it; until then two-factor sign-in counts as off.
    bool tfaEnabled = false;
    QString dob;
    QString showPersona;
    bool underage = true;
};

} // namespace Services
} // namespace Velmar
