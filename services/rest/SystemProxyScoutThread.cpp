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
    // The owner is told from here rather than by finished(): to queue a signal Qt reads the
    // sender's meta-object, a look at this object after run() that nothing orders before its
    // deletion for ThreadSanitizer. The owner waits for the thread's end before it deletes it.
    NetworkProxyFactory* owner = mOwner;
    QMetaObject::invokeMethod(owner, [owner] { owner->scoutThreadFinished(); }, Qt::QueuedConnection);
    mRunOver.store(true, std::memory_order_release);
}

void SystemProxyScoutThread::waitUntilOver()
{
    wait();
    mRunOver.load(std::memory_order_acquire);
}

} // namespace Services
} // namespace Velmar
