#pragma once
// Proxy discovery that never holds requests up for long: the system's proxy settings are used
// only when the system answered a scouting query within 5000 ms of start; otherwise every request
// connects directly for the rest of the process.

#include <QElapsedTimer>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QObject>

#include <atomic>
#include <mutex>

namespace Velmar {
namespace Services {

class SystemProxyScoutThread;

class NetworkProxyFactory : public QObject, public QNetworkProxyFactory {
    Q_OBJECT

public:
    static constexpr qint64 kScoutBudgetMs = 5000;

    // Starts the scout at once.
    NetworkProxyFactory();
    // Waits for a scout that still runs: the system query cannot be interrupted.
    ~NetworkProxyFactory() override;

    // From any thread. Waits at most for the rest of the budget, and only while scouting.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query = QNetworkProxyQuery()) override;

protected slots:
    void scoutThreadFinished();

protected:
    friend class SystemProxyScoutThread;
    void scoutCompleted();
    qint64 scoutTimeElapsed();

private:
    static QList<QNetworkProxy> directConnection();

    std::atomic<bool> mCompletedInTime {false};
    std::mutex mScoutLock;
    SystemProxyScoutThread* mScoutThread = nullptr;
    std::mutex mTimerLock;
    QElapsedTimer mStartTimer;
};

} // namespace Services
} // namespace Velmar
