#pragma once
// Who connection detection tells about a change of its findings.

#include "services/network/ConnectionStatus.h"

#include <QObject>

namespace Velmar {
namespace Services {
namespace Network {

class IConnectionListener {
public:
    IConnectionListener() = default;
    IConnectionListener(const IConnectionListener&) = default;
    IConnectionListener& operator=(const IConnectionListener&) = default;
    IConnectionListener& operator=(IConnectionListener&&) = default;

    virtual void ConnectionChange(const ConnectionStatus& status) = 0;

protected:
    ~IConnectionListener() = default;
};

} // namespace Network
} // namespace Services
} // namespace Velmar

Q_DECLARE_INTERFACE(Velmar::Services::Network::IConnectionListener, "IConnectionListener")
