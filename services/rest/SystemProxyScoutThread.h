#pragma once
// Asks the system once for a proxy, only to learn whether it answers in time.

#include <QThread>

namespace Velmar {
namespace Services {

class NetworkProxyFactory;

class SystemProxyScoutThread : public QThread {
    Q_OBJECT

public:
    explicit SystemProxyScoutThread(NetworkProxyFactory* owner);

protected:
    void run() override;

private:
    NetworkProxyFactory* mOwner;
};

} // namespace Services
} // namespace Velmar
