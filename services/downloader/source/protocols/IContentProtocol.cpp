#include "services/downloader/source/protocols/IContentProtocol.h"

#include "services/downloader/GetTick.h"
#include "services/log/Logger.h"

namespace Velmar {
namespace Downloader {

namespace {

// Built once at start-up, so that every caller gets a reference that stays valid.
const QString kStateNames[] = {
    QStringLiteral("ContentProtocolUnknown"),    QStringLiteral("ContentProtocolInitializing"),
    QStringLiteral("ContentProtocolInitialized"), QStringLiteral("ContentProtocolStarting"),
    QStringLiteral("ContentProtocolResuming"),   QStringLiteral("ContentProtocolRunning"),
    QStringLiteral("ContentProtocolPausing"),    QStringLiteral("ContentProtocolPaused"),
    QStringLiteral("ContentProtocolCanceling"),  QStringLiteral("ContentProtocolCanceled"),
    QStringLiteral("ContentProtocolFinished"),   QStringLiteral("ContentProtocolError"),
};
const QString kUnrecognizedState = QStringLiteral("Unrecognized State");

} // namespace

IContentProtocol::IContentProtocol(const QString& productId, const SessionWeakRef& session)
    : QObject(nullptr)
    , mSession(session)
    , mProductId(productId)
{
    DownloadErrorInfo::registerMetaType();
}

IContentProtocol::~IContentProtocol() = default;

const QString& IContentProtocol::protocolStateString(int state)
{
    if (state < ContentProtocolUnknown || state > ContentProtocolError)
        return kUnrecognizedState;
    return kStateNames[state];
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
