#pragma once
// The members of a sign-in's id token that the login session uses: the offline keys ("cid") and
// the invisible flag. The token is three base64url parts joined by "."; only the payload is read.

#include <QString>

namespace Velmar {
namespace Services {
namespace Session {

struct IdTokenClaims {
    // Each is set only when the payload names it.
    QString offlineKey;
    QString backupOfflineKey;
    QString loginAsInvisible;
    bool hasOfflineKey = false;
    bool hasBackupOfflineKey = false;
    bool hasLoginAsInvisible = false;
};

// False for a token without a payload part. A payload that is not a JSON object names nothing.
bool decodeIdTokenClaims(const QString& idToken, IdTokenClaims& claims);

} // namespace Session
} // namespace Services
} // namespace Velmar
