#pragma once
// One token text carried through signals and accessors; an empty text means no token. Each kind
// of token is its own type (AccessToken, RefreshToken, SsoToken), so one cannot pass for another.

#include <QString>

namespace Velmar {
namespace Services {
namespace Session {

template <typename Kind>
class SessionToken {
public:
    SessionToken() = default;
    explicit SessionToken(const QString& token) : mToken(token) {}

    const QString& token() const { return mToken; }
    bool isEmpty() const { return mToken.isEmpty(); }

private:
    QString mToken;
};

} // namespace Session
} // namespace Services
} // namespace Velmar
