#pragma once
// The session that settings, downloads and the REST clients act on behalf of. A session is shared
// through SessionRef: the session service holds the current one, signals carry copies, and the
// session keeps only a weak reference to itself to hand out further ones.

#include "services/rest/SessionError.h"
#include "services/session/AbstractSessionConfiguration.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

namespace Velmar {
namespace Services {
namespace Session {

class AbstractSession;
class SessionService;

// Two references are equal when they point to the same session; null stands for no session.
using SessionRef = QSharedPointer<AbstractSession>;

class AbstractSession : public QObject {
    Q_OBJECT

public:
    // Per-session data that other services keep with the session.
    struct ServiceData {
        virtual ~ServiceData() = default;
    };

    ~AbstractSession() override;

    virtual void renewAccessToken() = 0;

    void addServiceData(const QString& key, QSharedPointer<ServiceData> data);
    void removeServiceData(const QString& key);
    // Null for a key never added; the key is then held with a null entry.
    QSharedPointer<ServiceData> serviceData(const QString& key);

signals:
    void beginFinished(Velmar::Services::Session::SessionError error, Velmar::Services::Session::SessionRef session);
    void endFinished(Velmar::Services::Session::SessionError error, Velmar::Services::Session::SessionRef session);
    void sessionEnded(Velmar::Services::Session::SessionError error, Velmar::Services::Session::SessionRef session);

protected:
    AbstractSession();

    // Null once the session is no longer owned.
    SessionRef self() const;
    void setSelf(SessionRef session);

    // Answers with beginFinished.
    virtual void beginAsync(const AbstractSessionConfiguration& configuration) = 0;
    // Answers with endFinished.
    virtual void endAsync() = 0;
    virtual const AbstractSessionConfiguration& configuration() const = 0;

protected slots:
    virtual void onBeginFinished() = 0;
    virtual void onEndFinished() = 0;

private:
    // The session service starts, ends and reads sessions through the protected operations.
    friend class SessionService;

    QWeakPointer<AbstractSession> mSelf;
    QMap<QString, QSharedPointer<ServiceData>> mServiceData;
};

// Registers the session types that signals carry across threads; safe to call more than once.
void registerSessionMetaTypes();

} // namespace Session
} // namespace Services
} // namespace Velmar
