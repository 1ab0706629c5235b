#pragma once
// Asks the system once for a proxy, only to learn whether it answers in time.

#include <QThread>

#include <atomic>

namespace Velmar {
namespace Services {

class NetworkProxyFactory;

class SystemProxyScoutThread : public QThread {
    Q_OBJECT

public:
    explicit SystemProxyScoutThread(NetworkProxyFactory* owner);

    // Waits until the thread has ended, after which the object may be deleted on any thread.
    void waitUntilOver();

protected:
    void run() override;

private:
    NetworkProxyFactory* mOwner;
    // Set last by run(): QThread::wait()'s own hand-over is invisible to ThreadSanitizer, this one
    // is not.
    std::atomic<bool> mRunOver {false};
};

} // namespace Services
} // namespace Velmar
