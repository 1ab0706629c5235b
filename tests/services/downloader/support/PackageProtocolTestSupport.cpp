#include "PackageProtocolTestSupport.h"

#include "services/downloader/DownloadService.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

using namespace Velmar::Downloader;

namespace DownloaderTest {

ScopedRangeSessions::ScopedRangeSessions()
{
    DownloadService::setSessionFactoryForTesting(
        [](const QString& url, const DownloadServiceOptions&) -> IDownloadSession* { return new ChannelRangeSession(url); });
}

ScopedRangeSessions::~ScopedRangeSessions()
{
    DownloadService::setSessionFactoryForTesting({});
}

SignalLog::SignalLog(ContentProtocolPackage* protocol)
{
    const auto record = [this](const QString& text) { this->record(text); };
    connect(protocol, &IContentProtocol::Initialized, this, [record] { record("Initialized"); });
    connect(protocol, &IContentProtocol::Paused, this, [record] { record("Paused"); });
    connect(protocol, &IContentProtocol::Canceled, this, [record] { record("Canceled"); });
    connect(protocol, &IContentProtocol::Resumed, this, [record] { record("Resumed"); });
    connect(protocol, &IContentProtocol::SourceFound, this,
            [record](bool same) { record(QStringLiteral("SourceFound:%1").arg(same ? 1 : 0)); });
    connect(protocol, &IContentProtocol::IContentProtocol_Error, this, [record](DownloadErrorInfo error) {
        record(QStringLiteral("Error:%1:%2").arg(error.type).arg(error.code));
    });
    connect(protocol, &IContentProtocol::CannotFindSource, this, [record](int a, int b, int c, bool d) {
        record(QStringLiteral("CannotFindSource:%1,%2,%3,%4").arg(a).arg(b).arg(c).arg(d ? 1 : 0));
    });
    connect(protocol, &IContentProtocol::ContentLength, this,
            [record](qint64 a, qint64 b) { record(QStringLiteral("ContentLength:%1,%2").arg(a).arg(b)); });
}

void SignalLog::record(const QString& text)
{
    mEvents.append(text);
    if (mWaiting)
        mWaiting->quit();
}

bool SignalLog::has(const QString& prefix) const
{
    for (const QString& event : mEvents)
        if (event.startsWith(prefix))
            return true;
    return false;
}

bool SignalLog::waitFor(const QString& prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!has(prefix)) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(deadline.remainingTime()) + 1, &loop, &QEventLoop::quit);
        mWaiting = &loop;
        loop.exec();
        mWaiting = nullptr;
    }
    return true;
}

void onProtocolThread(QObject* protocol, const std::function<void()>& body)
{
    QMetaObject::invokeMethod(protocol, body, Qt::BlockingQueuedConnection);
}

void destroyProtocol(QObject* protocol)
{
    QMetaObject::invokeMethod(protocol, [protocol] { delete protocol; }, Qt::BlockingQueuedConnection);
}

} // namespace DownloaderTest
