#include "services/downloader/source/protocols/IContentProtocol.h"

#include "services/downloader/GetTick.h"
#include "services/log/Logger.h"

#include <QEvent>

namespace Velmar {
namespace Downloader {

IContentProtocol::IContentProtocol(const QString& productId, const SessionWeakRef& session)
    : QObject(nullptr)
    , mSession(session)
    , mProductId(productId)
{
    DownloadErrorInfo::registerMetaType();
}

IContentProtocol::~IContentProtocol() = default;

std::mutex& IContentProtocol::repostLock()
{
    static std::mutex lock;
    return lock;
}

bool IContentProtocol::event(QEvent* event)
{
    if (event->type() == QEvent::MetaCall) {
        repostLock().lock();
        repostLock().unlock();
    }
    return QObject::event(event);
}

const QString& IContentProtocol::protocolStateString(int state)
{
    return contentProtocolStateName(state);
}

QString IContentProtocol::logPrefix() const
{
    return QStringLiteral("[Game Title: ") + mGameTitle + QStringLiteral("][ProductID:") + mProductId
        + QStringLiteral("]");
}

void IContentProtocol::setProtocolState(ContentProtocolState newState)
{
    LOG_EVENT << logPrefix() << "Transitioning from " << protocolStateString(mProtocolState) << " to "
              << protocolStateString(newState);
    mProtocolState = newState;
}

bool IContentProtocol::checkToSendThrottledUpdate()
{
    const qint64 elapsed = GetTick() - mLastThrottledUpdateTick;
    if (elapsed < 1000)
        return false;
    mLastThrottledUpdateTick = GetTick();
    return true;
}

} // namespace Downloader
} // namespace Velmar
