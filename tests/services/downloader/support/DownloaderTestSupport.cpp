#include "DownloaderTestSupport.h"

#include "helpers/HttpTestServer.h"

#include <QElapsedTimer>

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/HostLookup.h"
#include "services/downloader/IDownloadSession.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/rest/NetworkAccessManagerFactory.h"

namespace DownloaderTest {

ScopedHostTable::ScopedHostTable()
{
    Velmar::Downloader::HostLookup::setResolverForTesting([this](const QString& host) {
        ++mCalls;
        std::lock_guard<std::mutex> guard(mLock);
        QHostInfo info;
        info.setHostName(host);
        const auto it = mTable.constFind(host);
        if (it == mTable.constEnd()) {
            info.setError(QHostInfo::HostNotFound);
            return info;
        }
        info.setError(it->error);
        info.setAddresses(it->addresses);
        return info;
    });
}

ScopedHostTable::~ScopedHostTable()
{
    Velmar::Downloader::HostLookup::setResolverForTesting({});
}

void ScopedHostTable::add(const QString& host, const QList<QHostAddress>& addresses)
{
    std::lock_guard<std::mutex> guard(mLock);
    mTable[host] = {addresses, QHostInfo::NoError};
}

void ScopedHostTable::addError(const QString& host, QHostInfo::HostInfoError error)
{
    std::lock_guard<std::mutex> guard(mLock);
    mTable[host] = {{}, error};
}

ScopedSystemProxy::ScopedSystemProxy(oslayer::SystemProxyQueryFunction query)
    : mPrevious(oslayer::SetSystemProxyQueryForTest(query))
{
}

ScopedSystemProxy::~ScopedSystemProxy()
{
    oslayer::SetSystemProxyQueryForTest(mPrevious);
}

QList<QNetworkProxy> ScopedSystemProxy::noProxy(const QNetworkProxyQuery&)
{
    return {QNetworkProxy(QNetworkProxy::NoProxy)};
}

void startTelemetryDownload(const char* contentId)
{
    GetTelemetryInterface()->Metric_DL_START("test", contentId, "start", "type", "dtyp", "link", 0, "", "", false,
                                             false, "");
}

void SessionDeleter::operator()(Velmar::Downloader::IDownloadSession* session) const
{
    Velmar::Downloader::DownloadService::DestroyDownloadSession(session);
}

int rangeRequests(const VelmarTest::HttpTestServer& server, const QByteArray& range)
{
    int seen = 0;
    for (const VelmarTest::HttpRequest& request : server.requests())
        seen += request.header("Range") == range;
    return seen;
}

bool waitForRange(const VelmarTest::HttpTestServer& server, const QByteArray& range, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (rangeRequests(server, range) >= count)
            return true;
        server.waitForRequests(server.requestCount() + 1, 100);
    }
    return false;
}

SessionPtr createSession(const QString& url, const QString& logId, Velmar::Downloader::DownloadServiceOptions options)
{
    // A session's thread takes a network access manager of its own before it serves any call, and
    // the process's first manager waits for the TLS set-up, which reads and parses every system
    // certificate: seconds under the address sanitizer, many more on a loaded machine. The
    // programs start that set-up when they start; a case's session finds it done as well, so
    // that the case's bounded waits for the session's signals time the session alone.
    static std::once_flag networkSetUp;
    std::call_once(networkSetUp, [] {
        std::unique_ptr<Velmar::Services::NetworkAccessManager> waitedFor(
            Velmar::Services::NetworkAccessManagerFactory::instance()->createNetworkAccessManager());
    });
    options.logId = logId;
    return SessionPtr(Velmar::Downloader::DownloadService::CreateDownloadSession(url, options));
}

} // namespace DownloaderTest
