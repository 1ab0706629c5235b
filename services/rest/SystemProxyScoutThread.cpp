#include "services/rest/SystemProxyScoutThread.h"

#include "oslayer/SystemProxy.h"
#include "services/rest/NetworkProxyFactory.h"

#include <QUrl>

namespace Velmar {
namespace Services {

SystemProxyScoutThread::SystemProxyScoutThread(NetworkProxyFactory* owner)
    : mOwner(owner)
{
    setObjectName(QStringLiteral("SystemProxyScoutThread"));
}

void SystemProxyScoutThread::run()
{
    // Only the time the answer takes matters, not the answer.
    oslayer::systemProxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("http://download.velmar.com/"))));
    mOwner->scoutCompleted();
    mRunOver.store(true, std::memory_order_release);
}

void SystemProxyScoutThread::waitUntilOver()
{
    wait();
    mRunOver.load(std::memory_order_acquire);
}

} // namespace Services
} // namespace Velmar
