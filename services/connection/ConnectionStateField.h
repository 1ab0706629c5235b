#pragma once
// The six connection conditions and the value each one holds.

#include <QMetaType>

namespace Velmar {
namespace Services {
namespace Connection {

// 0 to 3 are the machine's, kept by the global connection state monitor; 4 and 5 belong to a
// session.
enum ConnectionStateField : int {
    GLOB_ADM_IS_REQUIRED_UPDATE_PENDING = 0,
    GLOB_OPR_IS_COMPUTER_AWAKE = 1,
    GLOB_OPR_IS_INTERNET_REACHABLE = 2,
    GLOB_ADM_SIMULATE_IS_INTERNET_REACHABLE = 3,
    USER_ADM_IS_MANUAL_OFFLINE = 4,
    USER_OPR_IS_SINGLE_LOGIN_CHECK_COMPLETED = 5,
};

// The value of a field: only 1 counts as set.
enum ConnectionStatus : int {
    ConnectionStatusUnknown = -1,
    ConnectionStatusOff = 0,
    ConnectionStatusOn = 1,
};

} // namespace Connection
} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::Connection::ConnectionStateField)
