// The HTTP channel against the range server: the Range header as sent, the received-length check
// on exact, short, excess and redirect replies, bodies longer than the reply's read bound, the
// error map, synchronous waits that run out or are closed from another thread, the online check,
// TLS through a host address with the host name as peer name, and the channel factory.
#include "RestTestSupport.h"

#include "services/downloader/ChannelInterface.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/FileChannel.h"
#include "services/downloader/HttpChannel.h"
#include "services/rest/NetworkAccessManager.h"
#include "helpers/HttpTestServer.h"
#include "helpers/OnlineLoginSession.h"
#include "helpers/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

using namespace Velmar::Downloader;
using namespace VelmarTest;

namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// A listener with a buffer of the range's length, filled as a download worker fills its own.
class RangeSpy final : public ChannelSpy {
public:
    explicit RangeSpy(int capacity) : mBuffer(capacity, '\0') {}
    void onConnected(ChannelInterface*) override {}
    void onDisconnected(ChannelInterface*) override {}
    void onBufferRequested(ChannelInterface*, int* size, char** buffer) override
    {
        const int remaining = mBuffer.size() - mReceived;
        if (remaining == 0)
            return;
        *size = qMin(*size, remaining);
        if (buffer)
            *buffer = mBuffer.data() + mReceived;
    }
    void onDataReceived(ChannelInterface*, int bytes) override { mReceived += bytes; }
    void onError(ChannelInterface*, int type) override { mErrors.append(type); }

    QByteArray received() const { return mBuffer.left(mReceived); }
    QList<int> mErrors;

private:
    QByteArray mBuffer;
    int mReceived = 0;
};

// Runs this thread's event loop until the thread's manager has finished one reply; by then the
// channel's own finished handler has run as well.
bool waitForReply(int timeoutMs = 10000)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    QObject::connect(Velmar::Services::NetworkAccessManager::threadDefaultInstance(), &QNetworkAccessManager::finished,
                     &loop, [&loop] { loop.exit(0); });
    deadline.start(timeoutMs);
    return loop.exec() == 0;
}

std::unique_ptr<HttpChannel> connectedChannel(const QUrl& url, const QString& peerName = QString(), bool async = true)
{
    auto channel = std::make_unique<HttpChannel>(ChannelInterface::SessionWeakRef(), peerName, false);
    EXPECT_TRUE(channel->SetUrl(url.toString()));
    EXPECT_TRUE(channel->Connect());
    channel->SetAsync(async);
    return channel;
}

void setRange(ChannelInterface& channel, qint64 first, qint64 last)
{
    channel.RemoveRequestHeader(QStringLiteral("Range"));
    channel.SetRequestHeader(QStringLiteral("Range"), QStringLiteral("bytes=%1-%2").arg(first).arg(last));
}

class HttpChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
    }
};

} // namespace

TEST_F(HttpChannelTest, RequestHeadersMergeAndTheRangeGoesOutAsSet)
{
    HttpTestServer server;
    server.route("GET", "/p", rangeHandler(BodySource::pattern(100000)));
    RangeSpy spy(32768); // outlives the channel, which tells it of its end
    auto channel = connectedChannel(server.url("/p"));
    channel->SetRequestHeader("Range", "bytes=0-9");
    channel->SetRequestHeader("Range", "bytes=20-29");
    channel->SetRequestHeader("Range", "");
    EXPECT_EQ(channel->GetRequestHeader("Range"), "bytes=0-9, bytes=20-29");
    EXPECT_EQ(channel->RemoveRequestHeader("Range"), 1);
    EXPECT_EQ(channel->GetRequestHeader("range"), "");

    setRange(*channel, 0, 32767); // the range [0, 32768)
    channel->AddSpy(&spy);
    channel->AddSpy(&spy);
    ASSERT_TRUE(channel->SendRequest("", "", "", {}, 0));
    ASSERT_TRUE(waitForReply());
    EXPECT_EQ(server.requests().last().header("Range"), "bytes=0-32767");
    EXPECT_EQ(spy.received(), patternBytes(0, 32768));
    EXPECT_TRUE(spy.mErrors.isEmpty());
    EXPECT_EQ(channel->GetStatusCode(), 206);
    EXPECT_EQ(channel->GetResponseHeader("Content-Range"), "bytes 0-32767/100000");
    EXPECT_TRUE(channel->IsRequestFinished());
    EXPECT_FALSE(channel->IsTransferring());
    EXPECT_STREQ(channel->metaObject()->className(), "Velmar::Downloader::HttpChannel");
    EXPECT_EQ(static_cast<ChannelInterface*>(channel.get()), qobject_cast<ChannelInterface*>(channel.get()));
}

TEST_F(HttpChannelTest, ReplyBodiesAreJudgedByTheirLengthOnly)
{
    HttpTestServer server;
    const BodySource content = BodySource::pattern(1000);
    const auto faulty = [&](const QByteArray& path, std::function<void(HttpResponse&)> change) {
        server.route("", path, rangeHandler(content, change));
    };
    faulty("/exact", [](HttpResponse&) {});
    faulty("/short", [](HttpResponse& r) { r.source.size -= 10; });
    faulty("/ignored", [&](HttpResponse& r) {
        r.status = 200;
        r.source = content;
    });
    server.route("", "/redirect", HttpResponse::redirect(302, "/exact"));
    const int temporary = DownloadError::TemporaryNetworkFailure;
    struct Case {
        const char* path;
        int status;
        QByteArray received;
        QList<int> errors;
    };
    const Case cases[] = {
        { "/exact", 206, patternBytes(100, 100), {} },
        { "/short", 206, patternBytes(100, 90), { temporary } },
        { "/ignored", 200, patternBytes(0, 100), { temporary } }, // the first bytes of the whole body
        { "/redirect", 302, {}, {} },                              // nothing, no error, not followed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int before = server.requestCount();
        RangeSpy spy(100);
        auto channel = connectedChannel(server.url(c.path));
        setRange(*channel, 100, 199);
        channel->AddSpy(&spy);
        ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
        ASSERT_TRUE(waitForReply());
        EXPECT_EQ(channel->GetStatusCode(), c.status);
        EXPECT_EQ(spy.received(), c.received);
        EXPECT_EQ(spy.mErrors, c.errors);
        EXPECT_EQ(server.requestCount(), before + 1);
    }
}

// Bodies that stop part way (until released): what arrived is handed on while the reply runs, and
// a body longer than its range fails as soon as the excess arrives, not at its end.
TEST_F(HttpChannelTest, RangeBytesAreHandedOnAsTheyArriveAndExcessFailsAtOnce)
{
    HttpTestServer server;
    struct Resume {
        std::shared_ptr<ResponseLatch> latch = std::make_shared<ResponseLatch>();
        ~Resume() { latch->release(); }
    } resume;
    const BodySource content = BodySource::pattern(1000);
    server.route("", "/paused", rangeHandler(content, [&resume](HttpResponse& r) {
                     r.pauseAfter = 40;
                     r.pauseLatch = resume.latch;
                 }));
    server.route("", "/ignored", rangeHandler(content, [&](HttpResponse& r) {
                     r.status = 200;
                     r.source = content;
                     r.pauseAfter = 300;
                     r.pauseLatch = resume.latch;
                 }));
    const auto runUntil = [](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return done();
    };
    struct Case {
        const char* path;
        QByteArray received; // while the body waits
        QList<int> errors;
    };
    const Case cases[] = {
        { "/paused", patternBytes(100, 40), {} },
        { "/ignored", patternBytes(0, 100), { DownloadError::TemporaryNetworkFailure } },
    };
    std::vector<std::unique_ptr<RangeSpy>> spies; // outlive their channels, which tell them of their end
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        spies.push_back(std::make_unique<RangeSpy>(100));
        RangeSpy& spy = *spies.back();
        auto channel = connectedChannel(server.url(c.path));
        setRange(*channel, 100, 199);
        channel->AddSpy(&spy);
        ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
        ASSERT_TRUE(runUntil([&] { return spy.received().size() == c.received.size() && spy.mErrors == c.errors; }));
        EXPECT_EQ(spy.received(), c.received);
        EXPECT_TRUE(channel->IsTransferring()); // the server still holds the rest of the body
    }
}

// Bodies many times what the network layer holds of a reply before the channel takes it: a
// range's bytes all reach the listener in their order, and neither an error reply whose body
// nobody reads nor a whole source sent for a range waits at that bound: each reaches its end.
TEST_F(HttpChannelTest, LongBodiesPassTheReplysReadBound)
{
    constexpr int kLong = 3 * 1024 * 1024 + 17;
    HttpTestServer server;
    server.route("", "/p", rangeHandler(BodySource::pattern(4 * kLong)));
    HttpResponse missing;
    missing.status = 404;
    missing.body = QByteArray(kLong, 'x');
    server.route("", "/missing", missing);
    server.route("", "/ignored", rangeHandler(BodySource::pattern(4 * kLong), [](HttpResponse& r) {
                     r.status = 200;
                     r.source = BodySource::pattern(4 * kLong);
                 }));
    struct Case {
        const char* path;
        QByteArray received;
        QList<int> errors;
    };
    const Case cases[] = {
        { "/p", patternBytes(kLong, kLong), {} },
        { "/missing", {}, { DownloadError::HttpError } },
        { "/ignored", patternBytes(0, kLong), { DownloadError::TemporaryNetworkFailure } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RangeSpy spy(kLong);
        auto channel = connectedChannel(server.url(c.path));
        setRange(*channel, kLong, 2 * kLong - 1);
        channel->AddSpy(&spy);
        ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
        ASSERT_TRUE(waitForReply());
        EXPECT_TRUE(spy.received() == c.received) << spy.received().size() << " bytes";
        EXPECT_EQ(spy.mErrors, c.errors);
    }
}

TEST_F(HttpChannelTest, NetworkErrorsMapToDownloaderCodes)
{
    HttpTestServer server;
    HttpTestServer untrusted(TestCertificates::instance().valid());
    for (int status : { 404, 403, 503, 500 }) {
        HttpResponse r;
        r.status = status;
        server.route("", "/status" + QByteArray::number(status), r);
    }
    HttpResponse reset = rangeResponse(HttpRequest {}, BodySource::pattern(1000));
    reset.cutAfter = 40;
    reset.reset = true;
    server.route("", "/reset", reset);
    untrusted.route("", "/p", HttpResponse {});

    struct Case {
        QUrl url;
        int error;
        int status;
    };
    QUrl refused = server.url("/x");
    refused.setPort(HttpTestServer::closedPort());
    const Case cases[] = {
        { server.url("/status404"), DownloadError::HttpError, 404 },
        { server.url("/status403"), DownloadError::HttpError, 403 },
        // Server error classes are outside the map.
        { server.url("/status503"), DownloadError::UNKNOWN, 503 },
        { server.url("/status500"), DownloadError::UNKNOWN, 500 },
        { refused, DownloadError::NetworkConnectionRefused, 0 },
        // A reset may overtake the head: no status to count on.
        { server.url("/reset"), DownloadError::NetworkRemoteHostClosed, -1 },
        { untrusted.url("/p"), DownloadError::SslHandshakeFailed, 0 },
    };
    RestTest::ErrorNoticeEvents notices;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        RangeSpy spy(1000);
        auto channel = connectedChannel(c.url);
        channel->AddSpy(&spy);
        channel->SendRequest("GET", "", "", {}, 0);
        ASSERT_TRUE(waitForReply());
        EXPECT_EQ(channel->GetLastError(), c.error);
        EXPECT_EQ(spy.mErrors.value(0), c.error);
        if (c.status >= 0)
            EXPECT_EQ(channel->GetStatusCode(), c.status);
    }
    // The unmapped server error is reported with its numbers and the host.
    const std::pair<std::string, std::string> unavailable {
        "HttpChannelQNetworkError",
        "QNetworkError=" + std::to_string(QNetworkReply::ServiceUnavailableError) + " HttpError=503 HostIP=127.0.0.1"
    };
    const auto seen = notices.events();
    EXPECT_NE(std::find(seen.begin(), seen.end(), unavailable), seen.end());
}

TEST_F(HttpChannelTest, SynchronousRequestReadsWhenFinishedAndTimesOutOtherwise)
{
    HttpTestServer server;
    server.route("", "/p", rangeHandler(BodySource::pattern(100000)));
    HttpResponse late = rangeResponse(HttpRequest {}, BodySource::pattern(100));
    late.headerDelayMs = 3000; // aborted long before
    server.route("", "/late", late);

    auto channel = connectedChannel(server.url("/p"), QString(), false);
    setRange(*channel, 50000, 69999);
    ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 5000));
    QByteArray data(20000, '\0');
    qint64 read = -1;
    bool abort = false;
    EXPECT_TRUE(channel->ReadData(data.data(), data.size(), &read, &abort, 0));
    EXPECT_EQ(read, 20000);
    EXPECT_EQ(data, patternBytes(50000, 20000));
    // Asking for more than the body holds fails.
    ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 5000));
    QByteArray more(20001, '\0');
    EXPECT_FALSE(channel->ReadData(more.data(), more.size(), &read, &abort, 0));

    ASSERT_TRUE(server.waitForOpenConnectionsAtMost(1));
    EXPECT_FALSE(channel->SendRequest("GET", "/late", "", {}, 50));
    EXPECT_EQ(channel->GetLastError(), DownloadError::TimeOut);
    EXPECT_TRUE(channel->IsTransferring()); // the reply keeps running until the next request
    // The next request aborts it: its connection goes, and the new answer arrives.
    channel->RemoveRequestHeader("Range");
    EXPECT_TRUE(channel->SendRequest("GET", "/p", "", {}, 5000));
    EXPECT_EQ(channel->GetStatusCode(), 200);
    EXPECT_TRUE(server.waitForOpenConnectionsAtMost(1));
    EXPECT_EQ(server.bytesSent(server.requestCount() - 1), 0); // /late never sent its body
}

TEST_F(HttpChannelTest, CloseFromAnotherThreadEndsASynchronousWait)
{
    HttpTestServer server;
    HttpResponse held;
    held.latch = std::make_shared<ResponseLatch>();
    server.route("", "/held", held);
    auto channel = connectedChannel(server.url("/held"), QString(), false);
    HttpChannel* raw = channel.get();
    std::thread closer([&server, raw] {
        if (server.waitForRequests(1))
            raw->CloseRequest(true);
    });
    EXPECT_FALSE(channel->SendRequest("GET", "", "", {}, 20000));
    closer.join();
    EXPECT_EQ(channel->GetLastError(), DownloadError::NotConnectedError);
    held.latch->release();
}

TEST_F(HttpChannelTest, OnlineCheckSendsNothingForAnOfflineUserOrAGoneSession)
{
    HttpTestServer server;
    server.route("", "/p", HttpResponse {});
    Velmar::Services::Session::SessionRef session = OnlineLoginSession::create();
    qobject_cast<OnlineLoginSession*>(session.data())->setManualOffline(true);
    HttpChannel channel(session.toWeakRef(), QString(), true);
    channel.SetUrl(server.url("/p").toString());
    channel.Connect();
    EXPECT_FALSE(channel.SendRequest("GET", "", "", {}, 1000));
    EXPECT_EQ(channel.GetLastError(), DownloadError::NotConnectedError);
    const QWeakPointer<Velmar::Services::Session::AbstractSession> weak = session.toWeakRef();
    session.reset();
    EXPECT_FALSE(channel.SendRequest("GET", "", "", {}, 1000));
    EXPECT_EQ(channel.GetLastError(), DownloadError::NotConnectedError);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(ChannelInterface::CreateChannel(server.url("/p").toString(), weak, QString(), true), nullptr);
}

TEST_F(HttpChannelTest, TlsThroughAHostAddressUsesTheHostNameAsPeerName)
{
    // The test CA is trusted for this case only: the other cases' servers must stay untrusted.
    struct DefaultBack {
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        ~DefaultBack() { QSslConfiguration::setDefaultConfiguration(saved); }
    } defaultBack;
    QSslConfiguration config = defaultBack.saved;
    config.setCaCertificates(config.caCertificates() << TestCertificates::instance().ca().certificate());
    QSslConfiguration::setDefaultConfiguration(config);
    HttpTestServer server(TestCertificates::instance().valid(), { QHostAddress("127.0.0.2") });
    ASSERT_TRUE(server.isListening());
    server.route("", "/p", rangeHandler(BodySource::pattern(6 * kGiB)));

    struct Case {
        QString peerName;
        int error;
    };
    for (const Case& c : { Case { "localhost", 0 }, Case { "cdn.test", DownloadError::SslHandshakeFailed } }) {
        SCOPED_TRACE(c.peerName.toStdString());
        RangeSpy spy(100);
        auto channel = connectedChannel(server.url("/p"), c.peerName);
        channel->SetRequestHeader("Host", "localhost");
        setRange(*channel, 5 * kGiB, 5 * kGiB + 99); // offsets past 32 bits
        channel->AddSpy(&spy);
        ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
        ASSERT_TRUE(waitForReply());
        EXPECT_EQ(channel->GetLastError(), c.error);
        if (c.error == 0) {
            EXPECT_EQ(spy.received(), patternBytes(5 * kGiB, 100));
            EXPECT_TRUE(spy.mErrors.isEmpty());
            EXPECT_EQ(server.requests().last().header("Host"), "localhost");
        }
    }
}

TEST_F(HttpChannelTest, FactoryPicksTheKindByScheme)
{
    struct Case {
        const char* url;
        const char* type; // null: no channel
        const char* finalUrl;
    };
    const Case cases[] = {
        { "http://cdn.test/a.zip", "http", "http://cdn.test/a.zip" },
        { "HTTPS://cdn.test/a.zip", "http", "https://cdn.test/a.zip" },
        { "file:///C:/pkg/a.zip", "file", "file:///C:/pkg/a.zip" },
        { "file://c d/a.zip", "file", "file:///c d/a.zip" }, // no valid host: a third slash is put in
        { "ftp://cdn.test/a.zip", nullptr, nullptr },
        { "::garbage::", nullptr, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::unique_ptr<ChannelInterface> channel(ChannelInterface::CreateChannel(c.url, {}, QString(), false));
        if (!c.type) {
            EXPECT_EQ(channel, nullptr);
            continue;
        }
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->GetChannelType(), c.type);
        EXPECT_EQ(channel->GetUrl().toString(), c.finalUrl);
    }
}
