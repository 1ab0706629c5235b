#include "services/session/AbstractSession.h"

#include "services/session/AccessToken.h"
#include "services/session/AuthenticationState.h"
#include "services/session/RefreshToken.h"

namespace Velmar {
namespace Services {
namespace Session {

AbstractSession::AbstractSession() = default;

AbstractSession::~AbstractSession() = default;

void AbstractSession::addServiceData(const QString& key, QSharedPointer<ServiceData> data)
{
    mServiceData.insert(key, data);
}

void AbstractSession::removeServiceData(const QString& key)
{
    mServiceData.remove(key);
}

QSharedPointer<AbstractSession::ServiceData> AbstractSession::serviceData(const QString& key)
{
    return mServiceData[key];
}

SessionRef AbstractSession::self() const
{
    return mSelf.toStrongRef();
}

void AbstractSession::setSelf(SessionRef session)
{
    mSelf = session;
}

void registerSessionMetaTypes()
{
    qRegisterMetaType<SessionRef>("Velmar::Services::Session::SessionRef");
    qRegisterMetaType<SessionRef>("SessionRef");
    qRegisterMetaType<SessionError>("Velmar::Services::Session::SessionError");
    qRegisterMetaType<SessionError>("SessionError");
    qRegisterMetaType<AuthenticationState>("Velmar::Services::Session::AuthenticationState");
    qRegisterMetaType<AuthenticationState>("AuthenticationState");
    qRegisterMetaType<AccessToken>("Velmar::Services::Session::AccessToken");
    qRegisterMetaType<AccessToken>("AccessToken");
    qRegisterMetaType<RefreshToken>("Velmar::Services::Session::RefreshToken");
    qRegisterMetaType<RefreshToken>("RefreshToken");
    qRegisterMetaType<QSharedPointer<AbstractSessionConfiguration>>(
        "QSharedPointer<Velmar::Services::Session::AbstractSessionConfiguration>");
}

} // namespace Session
} // namespace Services
} // namespace Velmar
