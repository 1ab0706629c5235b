#pragma once
// A signed-in, online login session for tests of code that acts for a user: it holds an access
// token, a user and a persona id, has passed its single-login check and is not offline by choice.
// It is made directly, without any sign-in exchange.

#include "services/session/LoginRegistrationSession.h"

namespace VelmarTest {

class OnlineLoginSession : public Velmar::Services::Session::LoginRegistrationSession {
    Q_OBJECT

public:
    static constexpr qint64 kUserId = 1000123;
    static constexpr qint64 kPersonaId = 2000456;

    static Velmar::Services::Session::SessionRef create(const QString& accessToken = QStringLiteral("test-access-token"),
                                                        const QString& refreshToken = QStringLiteral("test-refresh-token"));

    // The per-session connection fields, for cases that take the user offline.
    void setManualOffline(bool offline);
    void setSingleLoginCheckCompleted(bool completed);
    void setAccessToken(const QString& token);

protected:
    OnlineLoginSession() = default;
};

} // namespace VelmarTest
