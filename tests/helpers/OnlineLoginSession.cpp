#include "helpers/OnlineLoginSession.h"

using namespace Velmar::Services;

namespace VelmarTest {

Session::SessionRef OnlineLoginSession::create(const QString& accessToken, const QString& refreshToken)
{
    auto* session = new OnlineLoginSession;
    Session::SessionRef ref(session);
    session->setSelf(ref);
    session->mAuthentication.tokens.accessToken = accessToken;
    session->mAuthentication.tokens.refreshToken = refreshToken;
    session->mAuthentication.tokens.expiresIn = QStringLiteral("3600");
    session->mAuthentication.user.userId = kUserId;
    session->mAuthentication.user.personaId = kPersonaId;
    session->mSingleLoginCheckStatus = Connection::ConnectionStatusOn;
    session->mManualOfflineStatus = Connection::ConnectionStatusOff;
    return ref;
}

void OnlineLoginSession::setManualOffline(bool offline)
{
    mManualOfflineStatus = offline ? Connection::ConnectionStatusOn : Connection::ConnectionStatusOff;
}

void OnlineLoginSession::setSingleLoginCheckCompleted(bool completed)
{
    mSingleLoginCheckStatus = completed ? Connection::ConnectionStatusOn : Connection::ConnectionStatusOff;
}

void OnlineLoginSession::setAccessToken(const QString& token)
{
    mAuthentication.tokens.accessToken = token;
}

} // namespace VelmarTest
