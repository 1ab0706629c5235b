#pragma once
// Shared by the downloader tests: the log statements made while an object lives, and a table of
// host names that answers the downloader's look-ups instead of the system resolver.

#include "RestTestSupport.h"

#include "oslayer/SystemProxy.h"
#include "services/downloader/DownloadServiceOptions.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMap>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace Velmar {
namespace Downloader {
class IDownloadSession;
}
} // namespace Velmar

namespace VelmarTest {
class HttpTestServer;
}

namespace DownloaderTest {

// The log statements made while it lives.
using LogRecorder = RestTest::LogRecorder;

// Answers every downloader look-up while it lives: a name in the table gets its addresses (or its
// error); any other name HostNotFound. Counts the look-ups.
class ScopedHostTable {
public:
    ScopedHostTable();
    ~ScopedHostTable();

    void add(const QString& host, const QList<QHostAddress>& addresses);
    void addError(const QString& host, QHostInfo::HostInfoError error);
    int calls() const { return mCalls.load(); }

private:
    struct Answer {
        QList<QHostAddress> addresses;
        QHostInfo::HostInfoError error = QHostInfo::NoError;
    };
    std::mutex mLock;
    QMap<QString, Answer> mTable;
    std::atomic<int> mCalls {0};
};

// Answers the system proxy query with `query` while it lives (by default: no proxy for any URL),
// so that the proxy settings of the machine running the tests play no part.
class ScopedSystemProxy {
public:
    explicit ScopedSystemProxy(oslayer::SystemProxyQueryFunction query = &noProxy);
    ~ScopedSystemProxy();
    static QList<QNetworkProxy> noProxy(const QNetworkProxyQuery&);

private:
    oslayer::SystemProxyQueryFunction mPrevious;
};

// Registers a telemetry download for `contentId`: the per-session metrics are recorded only for an
// id whose download was started.
void startTelemetryDownload(const char* contentId);

// Until `server` has seen `count` requests whose "Range" header is `range` (a session's probe asks
// for "bytes=0-0" meanwhile); false after `timeoutMs`.
bool waitForRange(const VelmarTest::HttpTestServer& server, const QByteArray& range, int count, int timeoutMs = 10000);
int rangeRequests(const VelmarTest::HttpTestServer& server, const QByteArray& range);

// A session made by the download service and destroyed through it; made once the process's TLS
// set-up, which a session's thread otherwise waits for before it serves any call, is done.
struct SessionDeleter {
    void operator()(Velmar::Downloader::IDownloadSession* session) const;
};
using SessionPtr = std::unique_ptr<Velmar::Downloader::IDownloadSession, SessionDeleter>;
SessionPtr createSession(const QString& url, const QString& logId,
                         Velmar::Downloader::DownloadServiceOptions options = {});

} // namespace DownloaderTest
