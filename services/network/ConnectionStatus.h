#pragma once
// What connection detection found out (not the value of a connection field, which is
// Connection::ConnectionStatus).

#include <list>
#include <string>

namespace Velmar {
namespace Services {
namespace Network {

struct ConnectionStatus {
    // A poll or an event changed one of the next three flags.
    bool changed = false;
    bool connected = true;
    bool internetReachable = true;
    // At least one registered URL answered the last probe.
    bool urlReachable = true;
    // Registered URLs by the last probe's answer, in registration order.
    std::list<std::string> reachableUrls;
    std::list<std::string> unreachableUrls;
};

} // namespace Network
} // namespace Services
} // namespace Velmar
