#include "services/rest/NetworkProxyFactory.h"

#include "oslayer/SystemProxy.h"
#include "services/rest/SystemProxyScoutThread.h"

namespace Velmar {
namespace Services {

NetworkProxyFactory::NetworkProxyFactory()
{
    mScoutThread = new SystemProxyScoutThread(this);
    connect(mScoutThread, &QThread::finished, this, &NetworkProxyFactory::scoutThreadFinished);
    {
        std::lock_guard<std::mutex> lock(mTimerLock);
        mStartTimer.start();
    }
    mScoutThread->start(QThread::InheritPriority);
}

NetworkProxyFactory::~NetworkProxyFactory()
{
    std::lock_guard<std::mutex> lock(mScoutLock);
    if (mScoutThread) {
        mScoutThread->waitUntilOver();
        delete mScoutThread;
        mScoutThread = nullptr;
    }
}

QList<QNetworkProxy> NetworkProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    // 1.
    if (mCompletedInTime.load())
        return oslayer::systemProxyForQuery(query);
    // 2. Callers that arrive while the scout runs wait one after the other, each only for what is
    // left of the budget.
    {
        std::lock_guard<std::mutex> lock(mScoutLock);
        if (mScoutThread) {
            const qint64 remaining = kScoutBudgetMs - scoutTimeElapsed();
            if (remaining > 0 && mScoutThread->wait(static_cast<unsigned long>(remaining))
                && mCompletedInTime.load())
                return oslayer::systemProxyForQuery(query);
        }
    }
    // 3.
    return directConnection();
}

void NetworkProxyFactory::scoutThreadFinished()
{
    std::lock_guard<std::mutex> lock(mScoutLock);
    if (!mScoutThread)
        return;
    // finished() comes from the scout's last moments; the wait returns once it has truly ended.
    mScoutThread->waitUntilOver();
    delete mScoutThread;
    mScoutThread = nullptr;
}

void NetworkProxyFactory::scoutCompleted()
{
    mCompletedInTime.store(scoutTimeElapsed() < kScoutBudgetMs);
}

qint64 NetworkProxyFactory::scoutTimeElapsed()
{
    std::lock_guard<std::mutex> lock(mTimerLock);
    return mStartTimer.elapsed();
}

QList<QNetworkProxy> NetworkProxyFactory::directConnection()
{
    return {QNetworkProxy(QNetworkProxy::NoProxy)};
}

} // namespace Services
} // namespace Velmar
