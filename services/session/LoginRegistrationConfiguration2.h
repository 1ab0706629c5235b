#pragma once
// What a login session is started with: an authorization code with its id token for an online
// sign-in, or an offline key for a sign-in from the offline cache, and the refresh token.

#include "services/session/AbstractSessionConfiguration.h"
#include "services/session/RefreshToken.h"

#include <QString>

namespace Velmar {
namespace Services {
namespace Session {

class LoginRegistrationConfiguration2 : public AbstractSessionConfiguration {
public:
    LoginRegistrationConfiguration2() = default;
    LoginRegistrationConfiguration2(const LoginRegistrationConfiguration2&) = default;
    LoginRegistrationConfiguration2(LoginRegistrationConfiguration2&&) = default;
    LoginRegistrationConfiguration2& operator=(const LoginRegistrationConfiguration2&) = default;
    LoginRegistrationConfiguration2& operator=(LoginRegistrationConfiguration2&&) = default;
    ~LoginRegistrationConfiguration2() override = default;

    const QString& idToken() const { return mIdToken; }
    void setIdToken(const QString& value) { mIdToken = value; }
    const QString& authorizationCode() const { return mAuthorizationCode; }
    void setAuthorizationCode(const QString& value) { mAuthorizationCode = value; }
    const QString& offlineKey() const { return mOfflineKey; }
    void setOfflineKey(const QString& value) { mOfflineKey = value; }
    const QString& backupOfflineKey() const { return mBackupOfflineKey; }
    void setBackupOfflineKey(const QString& value) { mBackupOfflineKey = value; }
    // Kept with the configuration; the login session does not use it.
    const RefreshToken& refreshToken() const { return mRefreshToken; }
    void setRefreshToken(const RefreshToken& value) { mRefreshToken = value; }

    bool hasIdToken() const { return !mIdToken.isEmpty(); }
    bool hasAuthorizationCode() const { return !mAuthorizationCode.isEmpty(); }
    bool hasOfflineKey() const { return !mOfflineKey.isEmpty(); }
    // A sign-in from the offline cache: an offline key without an authorization code.
    bool isOfflineLogin() const { return mAuthorizationCode.isEmpty() && !mOfflineKey.isEmpty(); }
    bool isAutoLogin() const { return false; }

private:
    QString mIdToken;
    QString mAuthorizationCode;
    QString mOfflineKey;
    QString mBackupOfflineKey;
    RefreshToken mRefreshToken;
};

} // namespace Session
} // namespace Services
} // namespace Velmar
