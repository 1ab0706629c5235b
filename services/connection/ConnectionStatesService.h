#pragma once
// Whether the machine and the user are online. Until connection-state tracking lands in this
// program, nothing creates the service object: instance() stays null, no state change is ever
// announced, and the machine never counts as online.

#include "services/session/AbstractSession.h"

#include <QObject>

#include <functional>

namespace Velmar {
namespace Services {
namespace Connection {

class ConnectionStatesService : public QObject {
    Q_OBJECT

public:
    // Null: the service object is never created.
    static ConnectionStatesService* instance();
    // False (the machine counts as offline) unless a test has put its own answer in place.
    static bool isGlobalStateOnline(bool ignoreRequiredUpdate);
    // False: a user is online only when the machine is.
    static bool isUserOnline(Session::SessionRef session);

    // Test seam: answers isGlobalStateOnline in place of the offline default; an empty function
    // restores the default.
    using GlobalOnlineQuery = std::function<bool(bool ignoreRequiredUpdate)>;
    static void setGlobalOnlineQueryForTest(GlobalOnlineQuery query);

signals:
    void globalConnectionStateChanged(bool online);

private:
    ConnectionStatesService() = default;
};

} // namespace Connection
} // namespace Services
} // namespace Velmar
