// The download session as its owner uses it: the content-length probe against the range server
// (its request log as witness), request book-keeping before and after the session is ready, the
// seven operations that re-post themselves to the event thread, the retry table, and the life cycle
// from initialize through shutdown to destruction.
#include "DownloaderTestSupport.h"
#include "SessionSignals.h"
#include "services/platform/TelemetryRecorder.h"

#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/StripNamespaces.h"
#include "services/log/Logger.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/NetworkAccessManager.h"
#include "helpers/HttpTestServer.h"
#include "helpers/OnlineLoginSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace Velmar::Downloader;
using DownloaderTest::SessionPtr;
using DownloaderTest::SessionSignals;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

constexpr char kToken[] = "abcdefghijklmnopqrstuvwxyz";
std::mutex gHandOver;

class DownloadSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        DownloadService::init();
        mHosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});
        ASSERT_TRUE(mDir.isValid());
    }

    QString makeFile(const QString& name, int size)
    {
        const QString path = mDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        return QUrl::fromLocalFile(path).toString();
    }

    // A session on a local file, initialized and past its probe.
    SessionPtr readySession(SessionSignals** received = nullptr)
    {
        SessionPtr session = DownloaderTest::createSession(makeFile(QStringLiteral("ready.bin"), 4096),
                                                           QStringLiteral("DS"));
        mSignals = std::make_unique<SessionSignals>(session.get());
        session->initialize();
        EXPECT_TRUE(mSignals->waitForCount(QStringLiteral("initialized"), 1));
        if (received)
            *received = mSignals.get();
        return session;
    }

    DownloaderTest::ScopedSystemProxy mNoProxy;
    DownloaderTest::ScopedHostTable mHosts;
    QTemporaryDir mDir;
    std::unique_ptr<SessionSignals> mSignals;
};

// Log statements with the thread that made them.
class ThreadedLog {
public:
    ThreadedLog()
    {
        QObject::connect(
            Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry, &mReceiver,
            [this](Velmar::Services::LogMsgType, const QString&, const QString& message, const QString&, int) {
                std::lock_guard<std::mutex> guard(mLock);
                mEntries.append({message, QThread::currentThread()});
            },
            Qt::DirectConnection);
    }
    // The thread of the first statement with that text; null when there is none.
    QThread* threadOf(const QString& message) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const auto& entry : mEntries)
            if (entry.first == message)
                return entry.second;
        return nullptr;
    }
    int count(const QString& message) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        int n = 0;
        for (const auto& entry : mEntries)
            n += entry.first == message;
        return n;
    }
    bool anyContains(const QString& text) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const auto& entry : mEntries)
            if (entry.first.contains(text))
                return true;
        return false;
    }

private:
    QObject mReceiver;
    mutable std::mutex mLock;
    QList<QPair<QString, QThread*>> mEntries;
};

HttpResponse answer(int status, QList<QPair<QByteArray, QByteArray>> headers, const QByteArray& body = QByteArray())
{
    HttpResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = body;
    return response;
}

HttpTestServer::Handler always(const HttpResponse& response)
{
    return [response](const HttpRequest&) { return response; };
}

int countMethod(const HttpTestServer& server, const QByteArray& path, const QByteArray& method)
{
    int n = 0;
    for (const HttpRequest& request : server.requests())
        n += request.path() == path && request.method == method;
    return n;
}

} // namespace

TEST_F(DownloadSessionTest, ContentLengthProbe)
{
    HttpTestServer server;
    const VelmarTest::BodySource megabyte = VelmarTest::BodySource::pattern(1048576);
    const HttpResponse head5000 = answer(200, {{"Content-Length", "5000"}});
    const HttpResponse plain = answer(200, {}, "whole body");
    HttpResponse headWithoutLength = answer(200, {});
    headWithoutLength.noContentLength = true;
    const auto partial = [](const QByteArray& contentRange) {
        return answer(206, {{"Content-Range", contentRange}}, "x");
    };

    struct Case {
        const char* what;
        HttpTestServer::Handler get;
        HttpTestServer::Handler head;
        qint64 length;   // -1: no initialized
        int errorType;   // 0: no session error
        int errorCode;
        int gets;
        int heads;
        bool physicalMedia;
    };
    const Case cases[] = {
        {"range answered", VelmarTest::rangeHandler(megabyte), VelmarTest::rangeHandler(megabyte), 1048576, 0, 0, 1, 0,
         false},
        {"range ignored, HEAD has the length", always(plain), always(head5000), 5000, 0, 0, 1, 1, false},
        {"neither header", always(plain), always(headWithoutLength), -1, DownloadError::ContentLength, 0, 1, 1, false},
        {"503 twice, then the range", VelmarTest::scripted({answer(503, {}), answer(503, {})},
                                                          VelmarTest::rangeHandler(megabyte)),
         always(head5000), 1048576, 0, 0, 3, 0, false},
        {"403 is not retried", always(answer(403, {})), always(head5000), 5000, 0, 0, 1, 1, false},
        {"physical media never retries", always(answer(503, {})), always(answer(503, {})), -1, DownloadError::UNKNOWN,
         503, 1, 1, true},
        {"unknown total", always(partial("bytes 0-0/*")), always(head5000), 5000, 0, 0, 1, 1, false},
        {"no slash", always(partial("bytes 0-0")), always(head5000), 5000, 0, 0, 1, 1, false},
        {"negative total", always(partial("bytes 0-0/-5")), always(head5000), 5000, 0, 0, 1, 1, false},
        {"total past 64 bits", always(partial("bytes 0-0/99999999999999999999")), always(head5000), 5000, 0, 0, 1, 1,
         false},
        {"total with a sign", always(partial("bytes 0-0/+7")), always(head5000), 5000, 0, 0, 1, 1, false},
        {"unsatisfiable range", always(answer(416, {{"Content-Range", "bytes */1000"}})), always(head5000), 5000, 0, 0,
         1, 1, false},
        {"HEAD length negative as signed", always(plain),
         always(answer(200, {{"Content-Length", "18446744073709551615"}})), -1, DownloadError::ContentLength, 0, 1, 1,
         false},
    };

    DownloaderTest::startTelemetryDownload("DS");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray path = "/probe" + QByteArray::number(index++);
        server.route("GET", path, c.get);
        server.route("HEAD", path, c.head);
        DownloaderTest::LogRecorder log;
        DownloadServiceOptions options;
        options.physicalMedia = c.physicalMedia;
        SessionPtr session = DownloaderTest::createSession(
            server.url(QString::fromLatin1(path) + QStringLiteral("?token=") + kToken).toString(), QStringLiteral("DS"),
            options);
        SessionSignals received(session.get());
        QElapsedTimer elapsed;
        elapsed.start();
        session->initialize();
        ASSERT_TRUE(received.waitFor(
            [&] { return received.count(QStringLiteral("initialized")) + received.count(QStringLiteral("error")) > 0; }));
        const qint64 ms = elapsed.elapsed();
        session.reset(); // the probe has ended: nothing more can arrive
        QCoreApplication::processEvents();

        const auto initialized = received.entries(QStringLiteral("initialized"));
        const auto errors = received.entries(QStringLiteral("error"));
        if (c.length >= 0) {
            ASSERT_EQ(initialized.size(), 1);
            EXPECT_EQ(initialized.first().value, c.length);
            EXPECT_TRUE(errors.isEmpty());
        } else {
            EXPECT_TRUE(initialized.isEmpty());
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors.first().type, c.errorType);
            EXPECT_EQ(errors.first().code, c.errorCode);
            EXPECT_EQ(errors.first().function, "Velmar::Downloader::DownloadSession::getContentLength");
        }
        EXPECT_EQ(countMethod(server, path, "GET"), c.gets);
        EXPECT_EQ(countMethod(server, path, "HEAD"), c.heads);
        if (c.gets == 3) {
            EXPECT_GE(ms, 2000); // two pauses of a second between the attempts
        }
        for (const HttpRequest& request : server.requests()) {
            if (request.path() == path && request.method == "GET")
                EXPECT_EQ(request.header("Range"), "bytes=0-0");
        }
        // Access tokens never reach the log in full.
        EXPECT_FALSE(log.anyContains(QString::fromLatin1(kToken)));
    }
}

TEST_F(DownloadSessionTest, ProbeReportsWhatCurlSees)
{
    HttpTestServer server;
    server.route("", "/m", VelmarTest::rangeHandler(VelmarTest::BodySource::pattern(1048576)));
    DownloaderTest::startTelemetryDownload("DSC");
    TelemetryRecorder telemetry;
    DownloaderTest::LogRecorder log;
    const QString url = server.url(QStringLiteral("/m?token=") + kToken).toString();
    SessionPtr session = DownloaderTest::createSession(url, QStringLiteral("DSC"));
    SessionSignals received(session.get());
    session->initialize();
    ASSERT_TRUE(received.waitForCount(QStringLiteral("initialized"), 1));
    EXPECT_TRUE(log.messages(Velmar::Services::LogEvent)
                    .contains(QStringLiteral("[ID:DSC] Server Responded with Content-Range: \"bytes 0-0/1048576\"")));

    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sI"), QStringLiteral("--noproxy"), QStringLiteral("*"), url});
    ASSERT_TRUE(curl.waitForFinished(10000));
    const QRegularExpressionMatch length =
        QRegularExpression(QStringLiteral("(?im)^content-length:\\s*(\\d+)")).match(QString::fromLatin1(curl.readAll()));
    ASSERT_TRUE(length.hasMatch());
    EXPECT_EQ(received.entries(QStringLiteral("initialized")).first().value, length.captured(1).toLongLong());

    int reports = 0;
    for (const TelemetryRecorder::Event& event : telemetry.take()) {
        if (event.codes != "DNDL/SESS/CNTL")
            continue;
        ++reports;
        EXPECT_EQ(event.texts.at("ctid"), "DSC");
        EXPECT_EQ(event.texts.at("rtyp"), "GET");
        EXPECT_EQ(event.texts.at("rslt"), "SUCCESS");
        EXPECT_EQ(event.texts.at("lenb"), " 0-0");
        EXPECT_EQ(event.texts.at("totl"), "1048576");
        EXPECT_EQ(event.texts.at("cipr"), "127.0.0.1");
        EXPECT_EQ(event.texts.at("link").find(kToken), std::string::npos);
    }
    EXPECT_EQ(reports, 1);
}

TEST_F(DownloadSessionTest, ProbeOfLocalFilesAndLoginSessions)
{
    const QString fileUrl = makeFile(QStringLiteral("sized.bin"), 12345);
    QProcess stat;
    stat.start(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%s"), QUrl(fileUrl).toLocalFile()});
    ASSERT_TRUE(stat.waitForFinished(10000));
    const qint64 statSize = stat.readAll().trimmed().toLongLong();
    {
        SessionPtr session = DownloaderTest::createSession(fileUrl, QStringLiteral("DSF"));
        SessionSignals received(session.get());
        session->initialize();
        ASSERT_TRUE(received.waitForCount(QStringLiteral("initialized"), 1));
        EXPECT_EQ(received.entries(QStringLiteral("initialized")).first().value, statSize);
        EXPECT_TRUE(session->hostName().isEmpty());
    }

    HttpTestServer server;
    server.route("", "/l", VelmarTest::rangeHandler(VelmarTest::BodySource::pattern(2048)));
    const QString url = server.url(QStringLiteral("/l?token=") + kToken).toString();
    // The channel sends only for a user who is online, which needs the global connection state.
    using Monitor = Velmar::Services::Network::GlobalConnectionStateMonitor;
    Monitor::init();
    struct MonitorRelease {
        ~MonitorRelease() { Monitor::release(); }
    } monitorRelease;
    Velmar::Services::Session::SessionRef login = VelmarTest::OnlineLoginSession::create();
    DownloadServiceOptions options;
    options.requiresLoginSession = true;
    options.loginSession = login.toWeakRef();
    {
        SessionPtr session = DownloaderTest::createSession(url, QStringLiteral("DSL"), options);
        SessionSignals received(session.get());
        session->initialize();
        ASSERT_TRUE(received.waitForCount(QStringLiteral("initialized"), 1));
        EXPECT_EQ(received.entries(QStringLiteral("initialized")).first().value, 2048);
    }
    login.reset();
    DownloaderTest::LogRecorder log;
    SessionPtr session = DownloaderTest::createSession(url, QStringLiteral("DSL"), options);
    SessionSignals received(session.get());
    session->initialize();
    ASSERT_TRUE(received.waitForCount(QStringLiteral("error"), 1));
    const SessionSignals::Entry error = received.entries(QStringLiteral("error")).first();
    EXPECT_EQ(error.type, DownloadError::InvalidDownloadRequest);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(countMethod(server, "/l", "GET"), 1); // only the first session's
    EXPECT_TRUE(log.messages(Velmar::Services::LogError)
                    .contains(QStringLiteral("[ID:DSL] Invalid content URL detected: ")
                              + server.url(QStringLiteral("/l?token=abcde...vwxyz")).toString()));
}

TEST_F(DownloadSessionTest, RequestBookKeeping)
{
    DownloaderTest::LogRecorder log;
    SessionPtr session = DownloaderTest::createSession(makeFile(QStringLiteral("b.bin"), 100), QStringLiteral("DS"));
    SessionSignals early(session.get());
    const RequestId a = session->createRequest(0, 10);
    const RequestId x = session->createRequest(10, 20);
    session->submitRequest(a, {1}); // not ready: an error, nothing marked
    session->submitRequests({a, x}, 1);
    ASSERT_TRUE(early.waitForCount(QStringLiteral("error"), 1));
    const SessionSignals::Entry notReady = early.entries(QStringLiteral("error")).first();
    EXPECT_EQ(notReady.type, DownloadError::InvalidDownloadRequest);
    EXPECT_EQ(notReady.code, -1);
    EXPECT_EQ(notReady.function, "Velmar::Downloader::DownloadSession::submitRequest");
    EXPECT_FALSE(session->getRequest(a)->isSubmitted());
    EXPECT_FALSE(session->getRequest(x)->isSubmitted());
    EXPECT_FALSE(session->requestAndWait(a, 100)); // synchronous requests: not in this build
    session->cancelSynchronousRequests();
    session->closeRequest(x);
    EXPECT_EQ(session->getRequest(x), nullptr);

    const RequestId inverted = session->createRequest(100, 50);
    EXPECT_GT(inverted, a);
    EXPECT_NE(session->getRequest(inverted), nullptr);
    EXPECT_TRUE(log.messages(Velmar::Services::LogError)
                    .contains(QStringLiteral("[ID:DS] CreateRequest called with invalid range [100 to 50].")));
    EXPECT_EQ(session->getRequest(987654321), nullptr);
    session.reset();

    SessionSignals* received = nullptr;
    session = readySession(&received);
    const RequestId b = session->createRequest(0, 10);
    const RequestId c = session->createRequest(10, 20);
    const RequestId d = session->createRequest(20, 30);
    const RequestId e = session->createRequest(30, 40);
    session->submitRequest(b); // no groups: marked, never queued
    session->closeRequest(c);
    session->submitRequests({d, c, e}, 4); // stops at the unknown id, silently
    session->submitRequest(c, {2});        // the unknown id: the only error
    ASSERT_TRUE(received->waitForCount(QStringLiteral("error"), 1));
    EXPECT_TRUE(session->getRequest(b)->isSubmitted());
    EXPECT_TRUE(session->getRequest(d)->isSubmitted());
    EXPECT_FALSE(session->getRequest(e)->isSubmitted());
    EXPECT_TRUE(session->priorityQueueOrder().isEmpty());

    session->closeRequest(d);
    session->closeRequest(d);
    session->prioritySetQueueOrder({}); // a marker: once its order arrives, both closes have run
    ASSERT_TRUE(received->waitForCount(QStringLiteral("order"), 1));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("[ID:DS] Closing a request that isn't being tracked: [")), 1);
    EXPECT_EQ(received->count(QStringLiteral("error")), 1);
    EXPECT_TRUE(log.messages(Velmar::Services::LogWarning)
                    .contains(QStringLiteral("[ID:DS] Closing a request that isn't being tracked: [%1]").arg(d)));
}

TEST_F(DownloadSessionTest, OperationsCalledFromTheOwnerRunOnTheEventThread)
{
    EXPECT_STREQ(Velmar::_stripNamespaces("Velmar::Downloader::DownloadSession::submitRequest"), "submitRequest");
    EXPECT_STREQ(Velmar::_stripNamespaces("shutdown"), "shutdown");

    ThreadedLog log;
    SessionSignals* received = nullptr;
    SessionPtr session = readySession(&received);
    QThread* eventThread = session->thread();
    ASSERT_NE(eventThread, QThread::currentThread());
    QThread* errorThread = nullptr;
    QObject::connect(
        session.get(), &IDownloadSession::IDownloadSession_error, session.get(),
        [&errorThread](const DownloadErrorInfo&) { errorThread = QThread::currentThread(); }, Qt::DirectConnection);

    const RequestId a = session->createRequest(0, 10);
    const RequestId b = session->createRequest(10, 20);
    const RequestId c = session->createRequest(20, 30);
    session->submitRequest(a, {7}, false);
    session->submitRequests({b, c}, 8, true);
    session->submitRequest(424242); // unknown: the error comes from the event thread
    session->closeRequest(c);
    // An id the session never had: its warning comes from the event thread. (Not c again: a
    // servicing pass between the two calls may hold c's place open, and the second close then
    // meets that instead.)
    const RequestId never = 434343;
    session->closeRequest(never);
    session->prioritySetGroupEnableState(7, true);
    session->prioritySetQueueOrder({8});
    session->priorityMoveToTop(7);
    session->shutdown();
    ASSERT_TRUE(received->waitForCount(QStringLiteral("shutdownComplete"), 1));

    EXPECT_TRUE(session->getRequest(a)->isSubmitted());
    EXPECT_TRUE(session->getRequest(b)->isSubmitted());
    EXPECT_EQ(session->getRequest(c), nullptr);
    EXPECT_EQ(session->priorityQueueOrder(), (QVector<int> {7, 8}));
    EXPECT_EQ(errorThread, eventThread);
    const QString tracked = QStringLiteral("[ID:DS] Closing a request that isn't being tracked: [%1]").arg(never);
    for (const QString& line :
         {tracked, QStringLiteral("[ID:DS] [PRIORITY QUEUE] Set Queue Group 7 Enabled Status: true"),
          QStringLiteral("[ID:DS] [PRIORITY QUEUE] Set Queue Order: 8"),
          QStringLiteral("[ID:DS] [PRIORITY QUEUE] Move to top: 7"),
          QStringLiteral("[ID:DS] Canceling all active download workers...")})
        EXPECT_EQ(log.threadOf(line), eventThread) << line.toStdString();
    const auto orders = received->entries(QStringLiteral("order"));
    ASSERT_EQ(orders.size(), 2);
    EXPECT_EQ(orders.at(0).order, (QVector<int> {8, 7}));
    EXPECT_EQ(orders.at(1).order, (QVector<int> {7, 8}));
}

TEST_F(DownloadSessionTest, ShutdownReportsOpenRequestsFirst)
{
    ThreadedLog log;
    SessionSignals* received = nullptr;
    SessionPtr session = readySession(&received);
    EXPECT_TRUE(session->isReady());
    EXPECT_TRUE(session->isEventThreadRunning());
    // Every request the session's channels send carries the downloader's source hint.
    std::promise<int> hint;
    {
        // The call travels inside Qt; the lock makes its hand-over visible to ThreadSanitizer.
        std::lock_guard<std::mutex> guard(gHandOver);
        QMetaObject::invokeMethod(session.get(), [&hint] {
            { std::lock_guard<std::mutex> seen(gHandOver); }
            hint.set_value(Velmar::Services::NetworkAccessManager::threadDefaultInstance()->requestSource());
        }, Qt::QueuedConnection);
    }
    EXPECT_EQ(hint.get_future().get(), 2);
    const RequestId a = session->createRequest(0, 10);
    const RequestId b = session->createRequest(10, 20);
    session->submitRequest(a, {1});
    session->shutdown();
    session->shutdown();
    ASSERT_TRUE(received->waitForCount(QStringLiteral("shutdownComplete"), 1));
    EXPECT_FALSE(session->isEventThreadRunning());

    QVector<SessionSignals::Entry> tail;
    for (const SessionSignals::Entry& entry : received->entries())
        if (entry.name == QLatin1String("requestError") || entry.name == QLatin1String("shutdownComplete"))
            tail.append(entry);
    ASSERT_EQ(tail.size(), 3);
    QSet<RequestId> reported;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(tail.at(i).name, "requestError");
        EXPECT_EQ(tail.at(i).type, DownloadError::DownloadWorkerCancelled);
        EXPECT_EQ(tail.at(i).code, 0);
        reported.insert(tail.at(i).value);
    }
    EXPECT_EQ(reported, (QSet<RequestId> {a, b}));
    EXPECT_EQ(tail.at(2).name, "shutdownComplete");
    EXPECT_TRUE(session->getRequest(a)->isCanceled());
    EXPECT_EQ(log.count(QStringLiteral("[ID:DS] Canceling all active download workers...")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[ID:DS] Cancel and exit complete.")), 1);

    session.reset();
    // The requests still held at the end are freed with the thread, and said so.
    EXPECT_TRUE(log.anyContains(QStringLiteral("We aren't properly cleaning up all DownloadRequests")));
    EXPECT_TRUE(log.anyContains(QStringLiteral("[ID:DS] Download session destroyed for url: file://")));
}

TEST_F(DownloadSessionTest, ARequestHeldByAWorkerAtShutdownIsReportedOnce)
{
    SessionSignals* received = nullptr;
    SessionPtr session = readySession(&received);
    // Nobody takes the chunk: the worker keeps the request until the shutdown cancels it.
    const RequestId held = session->createRequest(0, 4096);
    const RequestId waiting = session->createRequest(0, 10);
    session->submitRequest(held, {1});
    session->submitRequest(waiting, {2}, false);
    ASSERT_TRUE(received->waitForCount(QStringLiteral("chunk"), 1));
    session->shutdown();
    ASSERT_TRUE(received->waitForCount(QStringLiteral("shutdownComplete"), 1));

    QMap<RequestId, int> reports;
    for (const SessionSignals::Entry& entry : received->entries(QStringLiteral("requestError"))) {
        EXPECT_EQ(entry.type, DownloadError::DownloadWorkerCancelled);
        ++reports[entry.value];
    }
    EXPECT_EQ(reports, (QMap<RequestId, int> {{held, 1}, {waiting, 1}}));
    EXPECT_TRUE(session->getRequest(held)->isCanceled());
}

// What a worker does with a chunk: bytes into a slot, the slot into the ready list.
void deliverChunk(IDownloadRequest* request, int size)
{
    auto* downloadRequest = static_cast<DownloadRequest*>(request);
    DownloadRequest::ChunkSlot* slot = downloadRequest->takeFreeChunk(downloadRequest->nextChunkSequence());
    ASSERT_NE(slot, nullptr);
    slot->data.Create(static_cast<unsigned>(size));
    downloadRequest->queueReadyChunk(slot);
    downloadRequest->setResult(size, true, false, 0, 0);
}

TEST_F(DownloadSessionTest, HeldChunkNoticesLeaveOnTheBeat)
{
    DownloadService::SetGameRequestedDownloadUtilization(1.0f);
    DownloadService::SetDownloadUtilization(0.5f); // 1310720 bytes per second
    FreezeTickForTesting(true);
    struct Restore {
        ~Restore()
        {
            FreezeTickForTesting(false);
            DownloadService::SetDownloadUtilization(2.0f);
        }
    } restore;

    SessionSignals* received = nullptr;
    SessionPtr session = readySession(&received);
    auto* downloadSession = static_cast<DownloadSession*>(session.get());
    const RequestId first = session->createRequest(0, 3000000);
    const RequestId second = session->createRequest(3000000, 6000000);
    deliverChunk(session->getRequest(first), 3000000);
    deliverChunk(session->getRequest(second), 3000000);

    downloadSession->notifyChunkAvailable(first); // nothing released yet: out at once
    ASSERT_TRUE(received->waitForCount(QStringLiteral("chunk"), 1));
    AdvanceTickForTesting(500 * 1000);
    downloadSession->notifyChunkAvailable(second); // 12 MB/s if released now: held
    EXPECT_EQ(downloadSession->rateLimiter()->heldNoticeCount(), 1);
    EXPECT_EQ(received->count(QStringLiteral("chunk")), 1); // the clock stands: no beat may release it

    AdvanceTickForTesting(2001 * 1000); // stale now: the next beat lets it out
    ASSERT_TRUE(received->waitForCount(QStringLiteral("chunk"), 2));
    EXPECT_EQ(received->entries(QStringLiteral("chunk")).last().value, second);
    EXPECT_EQ(downloadSession->rateLimiter()->heldNoticeCount(), 0);
}

TEST_F(DownloadSessionTest, RetryableErrors)
{
    mHosts.add(QStringLiteral("cdn.test"), {QHostAddress(QStringLiteral("127.0.0.2"))});
    SessionPtr network = DownloaderTest::createSession(QStringLiteral("http://cdn.test/x"), QStringLiteral("DS"));
    DownloadServiceOptions physical;
    physical.physicalMedia = true;
    SessionPtr disc = DownloaderTest::createSession(QStringLiteral("file:///dev/null"), QStringLiteral("DS"), physical);
    struct Case {
        int type;
        int code;
        bool retryable;
    };
    const Case cases[] = {
        {DownloadError::HttpError, 206, true},  {DownloadError::HttpError, 400, true},
        {DownloadError::HttpError, 404, true},  {DownloadError::HttpError, 408, true},
        {DownloadError::HttpError, 500, true},  {DownloadError::HttpError, 504, true},
        {DownloadError::HttpError, 403, false}, {DownloadError::HttpError, 416, false},
        {DownloadError::HttpError, 505, false}, {DownloadError::HttpError, 499, false},
        {DownloadError::TimeOut, 0, true},      {DownloadError::NetworkConnectionRefused, 7, true},
        {DownloadError::NetworkRemoteHostClosed, 0, true}, {DownloadError::NetworkHostNotFound, 0, true},
        {DownloadError::NetworkOperationCanceled, 0, true}, {DownloadError::TemporaryNetworkFailure, 0, true},
        {DownloadError::NetworkProxyConnectionClosed, 0, true}, {DownloadError::UNKNOWN, 503, true},
        {DownloadError::DownloadWorkerCancelled, 0, false}, {DownloadError::ContentLength, 0, false},
        {0x3000F, 0, false},                    {0x30011, 0, false},
    };
    auto* networkSession = static_cast<DownloadSession*>(network.get());
    auto* discSession = static_cast<DownloadSession*>(disc.get());
    for (const Case& c : cases) {
        EXPECT_EQ(networkSession->isRetryableError(c.type, c.code), c.retryable) << std::hex << c.type << " " << c.code;
        EXPECT_FALSE(discSession->isRetryableError(c.type, c.code));
    }
}

TEST_F(DownloadSessionTest, SessionCountAndRepeatedLifeCycles)
{
    {
        SessionPtr one = DownloaderTest::createSession(QStringLiteral("file:///tmp/a"), QStringLiteral("A"));
        SessionPtr two = DownloaderTest::createSession(QStringLiteral("file:///tmp/b"), QStringLiteral("B"));
        SessionPtr three = DownloaderTest::createSession(QStringLiteral("file:///tmp/c"), QStringLiteral("C"));
        EXPECT_EQ(DownloadService::GetActiveDownloadSessionCount(), 1);
        EXPECT_EQ(DownloadService::activeSessionCount(), 3);
    }
    EXPECT_EQ(DownloadService::GetActiveDownloadSessionCount(), 0);

    const QString url = makeFile(QStringLiteral("cycle.bin"), 1000);
    for (int i = 0; i < 50; ++i) {
        SessionPtr session = DownloaderTest::createSession(url, QStringLiteral("CY"));
        SessionSignals received(session.get());
        session->initialize();
        ASSERT_TRUE(received.waitForCount(QStringLiteral("initialized"), 1)) << i;
        session->createRequest(0, 100);
        if (i % 2)
            session->shutdown(); // posted; the destruction may overtake it
    }
    EXPECT_EQ(DownloadService::activeSessionCount(), 0);
}
