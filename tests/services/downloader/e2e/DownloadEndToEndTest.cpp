// Whole sources through a session and an owner that takes every chunk in order: a pattern over
// HTTP and a file, each checked against sha256sum of what curl (or the file) gives; faults that the
// session retries, a range that fails for good, physical media that never retries, and two
// sessions sharing the process's four worker permits.
#include "DownloadTestOwner.h"
#include "DownloaderTestSupport.h"
#include "SessionSignals.h"

#include "helpers/HttpTestServer.h"
#include "helpers/TestCertificates.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/IDownloadSession.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace Velmar::Downloader;
using DownloaderTest::DownloadTestOwner;
using DownloaderTest::SessionPtr;
using VelmarTest::BodySource;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QByteArray sha256sum(const QString& shellCommand)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), shellCommand});
    process.waitForFinished(60000);
    return process.readAllStandardOutput().left(64);
}

// The first number of a "bytes=first-last" header.
qint64 rangeStart(const HttpRequest& request)
{
    const QByteArray range = request.header("Range");
    return range.mid(6, range.indexOf('-') - 6).toLongLong();
}

// What a scripted handler records per range start. The server answers on its own thread until the
// fixture ends, after the test body: a session leaves requests on the wire when its owner is done
// (a range fetched twice near the end, a request it has just closed), and a slow server thread
// reads them late. So the handler shares this record and copies its source, never referring to
// the body's locals.
template <typename T>
struct Answered {
    std::mutex lock;
    QMap<qint64, T> byStart;
};

class DownloadEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        DownloadService::init();
        mHosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});
        ASSERT_TRUE(mDir.isValid());
    }

    SessionPtr session(const QString& url, DownloadServiceOptions options = {})
    {
        if (options.idealRequestSize == 0)
            options.idealRequestSize = kMiB;
        return DownloaderTest::createSession(url, QStringLiteral("E2E"), options);
    }

    // Runs the owner over [0, total) in 1 MiB requests and 4 groups, advancing the downloader's
    // clock while it waits so that retries come without the real 4 s pause.
    static bool runToEnd(IDownloadSession* session, DownloadTestOwner& owner, qint64 total, bool skipWaits)
    {
        session->initialize();
        owner.start(0, total, kMiB, 4);
        for (int round = 0; round < 1200; ++round) {
            if (owner.waitFinished(100))
                return true;
            if (skipWaits)
                AdvanceTickForTesting(500 * 1000);
        }
        return false;
    }

    DownloaderTest::ScopedSystemProxy mNoProxy;
    DownloaderTest::ScopedHostTable mHosts;
    HttpTestServer mServer;
    QTemporaryDir mDir;
};

TEST_F(DownloadEndToEndTest, HttpPatternArrivesWholeAndInOrder)
{
    // 16 MiB: under the sanitizers 64 MiB takes about 20 s, most of it in the server and curl.
    constexpr qint64 kSize = 16 * kMiB;
    mServer.route("GET", "/pattern", VelmarTest::rangeHandler(BodySource::pattern(kSize)));
    const QString url = mServer.url(QStringLiteral("/pattern")).toString();
    SessionPtr s = session(url);
    DownloadTestOwner owner(s.get());
    ASSERT_TRUE(runToEnd(s.get(), owner, kSize, false));
    EXPECT_TRUE(owner.failures().isEmpty());
    EXPECT_EQ(owner.bytesTaken(), kSize);
    EXPECT_EQ(owner.sha256Hex(), sha256sum(QStringLiteral("curl -s --noproxy '*' '%1' | sha256sum").arg(url)));
    EXPECT_LE(mServer.maxInFlight(), 4);
    EXPECT_GT(mServer.maxInFlight(), 1);
}

TEST_F(DownloadEndToEndTest, FileSourceArrivesWhole)
{
    const QString path = mDir.filePath(QStringLiteral("source.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (qint64 at = 0; at < 24 * kMiB; at += kMiB)
            file.write(VelmarTest::patternBytes(at, kMiB));
        file.write("tail", 4);
    }
    const qint64 size = 24 * kMiB + 4;
    SessionPtr s = session(QUrl::fromLocalFile(path).toString());
    DownloadTestOwner owner(s.get());
    ASSERT_TRUE(runToEnd(s.get(), owner, size, false));
    EXPECT_TRUE(owner.failures().isEmpty());
    EXPECT_EQ(owner.sha256Hex(), sha256sum(QStringLiteral("sha256sum '%1'").arg(path)));
}

// Once the transfer runs, the session's beat is set ten minutes apart, and the rest of the source
// still arrives, over HTTP and from a file: a worker that holds its whole range hands it over at
// once and a closed request frees its worker at once, each waking the session, so no range waits
// for the timer; a file channel sends its next range as soon as the last one's reader has ended.
TEST_F(DownloadEndToEndTest, RangesAreHandedOverWithoutWaitingForTheBeat)
{
    using namespace Velmar::Services;
    constexpr qint64 kSize = 16 * kMiB;
    mServer.route("GET", "/pattern", VelmarTest::rangeHandler(BodySource::pattern(kSize)));
    const QString httpUrl = mServer.url(QStringLiteral("/pattern")).toString();
    const QString path = mDir.filePath(QStringLiteral("beat.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(VelmarTest::patternBytes(0, kSize));
    }
    const struct {
        QString url;
        QString sum;
    } sources[] = {
        {httpUrl, QStringLiteral("curl -s --noproxy '*' '%1' | sha256sum").arg(httpUrl)},
        {QUrl::fromLocalFile(path).toString(), QStringLiteral("sha256sum '%1'").arg(path)},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.url.toStdString());
        DownloadServiceOptions options;
        options.idealRequestSize = 64 * 1024;
        SessionPtr s = session(source.url, options);
        DownloadTestOwner owner(s.get());
        s->initialize();
        owner.start(0, kSize, 64 * 1024, 2);
        for (int i = 0; i < 6000 && owner.bytesTaken() == 0; ++i)
            owner.waitFinished(10);
        ASSERT_GT(owner.bytesTaken(), 0);
        writeSetting(SETTING_SessionBaseTickRate, 600000); // read at each re-arm
        DownloadService::init();
        const bool finished = owner.waitFinished(60000);
        writeSetting(SETTING_SessionBaseTickRate, 0);
        DownloadService::init();
        ASSERT_TRUE(finished) << owner.bytesTaken() << " bytes";
        EXPECT_TRUE(owner.failures().isEmpty());
        EXPECT_EQ(owner.sha256Hex(), sha256sum(source.sum));
    }
}

TEST_F(DownloadEndToEndTest, FaultsAreRetriedAfterTheirPause)
{
    constexpr qint64 kSize = 16 * kMiB;
    const BodySource source = BodySource::pattern(kSize);
    // Shared with the handler, which outlives this body (see Answered).
    const auto answered = std::make_shared<Answered<QList<qint64>>>(); // range start -> GetTick of each request
    std::mutex& lock = answered->lock;
    QMap<qint64, QList<qint64>>& ticks = answered->byStart;
    mServer.route("GET", "/faulty", [answered, source](const HttpRequest& request) {
        HttpResponse response = VelmarTest::rangeResponse(request, source);
        const qint64 start = rangeStart(request);
        int seen = 0;
        {
            std::lock_guard<std::mutex> guard(answered->lock);
            answered->byStart[start].append(GetTick());
            seen = answered->byStart[start].size();
        }
        if (start == 3 * kMiB && seen <= 2) {
            response = HttpResponse();
            response.status = 503;
        } else if (start == 5 * kMiB && seen <= 2) {
            // Twice: Qt's network access resends a request once by itself when its connection drops.
            response.cutAfter = 1000;
            response.reset = true;
        } else if (start == 7 * kMiB && seen == 1) {
            response.source = response.source.slice(0, response.source.size - 100);
        } else if (start == 9 * kMiB) {
            response = HttpResponse();
            response.status = 503;
        }
        return response;
    });
    const QString url = mServer.url(QStringLiteral("/faulty")).toString();
    // Each request goes out as a range of its own: the faults are keyed by a range's start, and a
    // loaded machine may otherwise find two requests waiting together and join them in one range.
    struct OneRequestPerRange {
        OneRequestPerRange()
        {
            writeSetting(Velmar::Services::SETTING_MaxRequestSize, static_cast<qulonglong>(kMiB));
            DownloadService::init();
        }
        ~OneRequestPerRange()
        {
            writeSetting(Velmar::Services::SETTING_MaxRequestSize, 0);
            DownloadService::init();
        }
    } oneRequestPerRange;
    SessionPtr s = session(url);
    DownloadTestOwner owner(s.get());
    ASSERT_TRUE(runToEnd(s.get(), owner, kSize, true));

    // The range at 9 MiB failed four times: the third retry was its last.
    ASSERT_EQ(owner.failures().size(), 1);
    const auto failure = owner.failures().at(0);
    EXPECT_EQ(failure.id, owner.requestIds().at(9));
    EXPECT_EQ(failure.code, 503);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(ticks.value(9 * kMiB).size(), 4);
    for (const qint64 start : {3 * kMiB, 5 * kMiB, 7 * kMiB, 9 * kMiB}) {
        const QList<qint64>& at = ticks[start];
        ASSERT_GE(at.size(), 2) << start;
        for (int i = start == 5 * kMiB ? 2 : 1; i < at.size(); ++i)
            EXPECT_GE(at.at(i) - at.at(i - 1), 4000) << start;
    }
    EXPECT_EQ(ticks.value(3 * kMiB).size(), 3);
}

TEST_F(DownloadEndToEndTest, EveryByteArrivesDespiteRecoverableFaults)
{
    constexpr qint64 kSize = 12 * kMiB;
    const BodySource source = BodySource::pattern(kSize);
    const auto answered = std::make_shared<Answered<int>>(); // range start -> requests seen
    mServer.route("GET", "/flaky", [answered, source](const HttpRequest& request) {
        HttpResponse response = VelmarTest::rangeResponse(request, source);
        const qint64 start = rangeStart(request);
        std::lock_guard<std::mutex> guard(answered->lock);
        const int count = ++answered->byStart[start];
        if (start == 2 * kMiB && count <= 2) {
            response = HttpResponse();
            response.status = 503;
        } else if (start == 4 * kMiB && count == 1) {
            response.cutAfter = 1000;
            response.reset = true;
        } else if (start == 6 * kMiB && count == 1) {
            response.source = response.source.slice(0, response.source.size - 100);
        }
        return response;
    });
    const QString url = mServer.url(QStringLiteral("/flaky")).toString();
    SessionPtr s = session(url);
    DownloadTestOwner owner(s.get());
    ASSERT_TRUE(runToEnd(s.get(), owner, kSize, true));
    EXPECT_TRUE(owner.failures().isEmpty());
    EXPECT_EQ(owner.sha256Hex(), sha256sum(QStringLiteral("curl -s --noproxy '*' -H 'Range: bytes=0-' '%1' "
                                                          "| sha256sum").arg(url)));
}

TEST_F(DownloadEndToEndTest, PhysicalMediaFailsWithoutRetry)
{
    const QString path = mDir.filePath(QStringLiteral("disc.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(VelmarTest::patternBytes(0, kMiB));
    }
    DownloadServiceOptions options;
    options.physicalMedia = true;
    SessionPtr s = session(QUrl::fromLocalFile(path).toString(), options);
    DownloadTestOwner owner(s.get());
    // Two requests, the second beyond the end of the disc's file.
    ASSERT_FALSE(runToEnd(s.get(), owner, 2 * kMiB, false) && owner.failures().isEmpty());
    ASSERT_EQ(owner.failures().size(), 1);
    EXPECT_EQ(owner.failures().at(0).type, DownloadError::FileRead);
    EXPECT_EQ(owner.failures().at(0).id, owner.requestIds().at(1));
}

TEST_F(DownloadEndToEndTest, TwoSessionsShareFourPermits)
{
    constexpr qint64 kSize = 16 * kMiB;
    mServer.route("GET", "/shared", VelmarTest::rangeHandler(BodySource::pattern(kSize)));
    const QString url = mServer.url(QStringLiteral("/shared")).toString();
    SessionPtr first = session(url);
    SessionPtr second = session(url);
    DownloadTestOwner firstOwner(first.get());
    DownloadTestOwner secondOwner(second.get());
    first->initialize();
    second->initialize();
    // Each session asks for the length once its thread runs, with a request of its own that takes
    // no permit. Both reach the server (which answers each in the step that takes it) before any
    // range is asked for: a loaded machine could otherwise run the second session's beside the
    // first session's four ranges. A session's first request waits for its thread's network
    // manager, which reads the system's certificates: slow on a loaded machine.
    ASSERT_TRUE(DownloaderTest::waitForRange(mServer, "bytes=0-0", 2, 120000));
    firstOwner.start(0, kSize, kMiB, 2);
    secondOwner.start(0, kSize, kMiB, 2);
    ASSERT_TRUE(firstOwner.waitFinished(120000));
    ASSERT_TRUE(secondOwner.waitFinished(120000));
    EXPECT_EQ(firstOwner.sha256Hex(), secondOwner.sha256Hex());
    EXPECT_EQ(firstOwner.bytesTaken(), kSize);
    EXPECT_LE(mServer.maxInFlight(), 4);
}

TEST_F(DownloadEndToEndTest, APriorityChangePostponesAndServesAgain)
{
    constexpr qint64 kSize = 8 * kMiB;
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    mServer.route("GET", "/held", [latch, source = BodySource::pattern(kSize)](const HttpRequest& request) {
        HttpResponse response = VelmarTest::rangeResponse(request, source);
        if (request.header("Range") != "bytes=0-0")
            response.latch = latch;
        return response;
    });
    SessionPtr s = session(mServer.url(QStringLiteral("/held")).toString());
    DownloaderTest::SessionSignals received(s.get());
    DownloadTestOwner owner(s.get());
    s->initialize();
    // Two chunks per request: a worker notices the postponement when it hands a chunk over.
    owner.start(0, kSize, 2 * kMiB, 4);
    ASSERT_TRUE(mServer.waitForRequests(5)) << mServer.requestCount(); // the probe and four ranges, all held
    s->prioritySetQueueOrder({4, 3, 2, 1});
    // The order change reaches the event thread before the ranges are let go.
    ASSERT_TRUE(received.waitForCount(QStringLiteral("order"), 1));
    latch->release();
    ASSERT_TRUE(owner.waitFinished(60000));
    EXPECT_TRUE(owner.failures().isEmpty());
    EXPECT_FALSE(owner.postponed().isEmpty());
    EXPECT_EQ(owner.sha256Hex(), sha256sum(QStringLiteral("curl -s --noproxy '*' '%1' | sha256sum")
                                               .arg(mServer.url(QStringLiteral("/held")).toString())));
}

TEST_F(DownloadEndToEndTest, AUserRateLimitRunsOneSmallRangeAtATime)
{
    constexpr qint64 kSize = 2 * kMiB;
    mServer.route("GET", "/limited", VelmarTest::rangeHandler(BodySource::pattern(kSize)));
    DownloadService::SetUserDownloadRateLimitBps(kMiB);
    DownloadServiceOptions options;
    options.idealRequestSize = 262144;
    SessionPtr s = session(mServer.url(QStringLiteral("/limited")).toString(), options);
    DownloadTestOwner owner(s.get());
    const bool finished = runToEnd(s.get(), owner, kSize, false);
    DownloadService::SetUserDownloadRateLimitBps(0);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(owner.failures().isEmpty());
    EXPECT_EQ(mServer.maxInFlight(), 1);
    for (const HttpRequest& request : mServer.requests()) {
        const QByteArray range = request.header("Range");
        const qint64 length = range.mid(range.indexOf('-') + 1).toLongLong() - rangeStart(request) + 1;
        EXPECT_LT(length, 524288 + 524288 / 4) << range.constData();
    }
}

// "localhost" resolves to 127.0.0.1 for the session's probe, while the downloader's own look-up
// gives its host map 127.0.0.2 and 127.0.0.3: the workers then talk to those addresses by number,
// with "localhost" as their Host header and TLS name.
TEST_F(DownloadEndToEndTest, HttpsSpreadsItsWorkersOverTheHostAddresses)
{
    constexpr qint64 kSize = 16 * kMiB;
    const VelmarTest::TestCertificates& certificates = VelmarTest::TestCertificates::instance();
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = previous;
    trusting.setCaCertificates(trusting.caCertificates() << certificates.ca().certificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QHostAddress seamA(QStringLiteral("127.0.0.2"));
    const QHostAddress seamB(QStringLiteral("127.0.0.3"));
    HttpTestServer server(certificates.valid(), {QHostAddress(QStringLiteral("127.0.0.1")), seamA, seamB});
    ASSERT_TRUE(server.isListening());
    server.route("GET", "/pattern", VelmarTest::rangeHandler(BodySource::pattern(kSize)));
    mHosts.add(QStringLiteral("localhost"), {seamA, seamB});
    const QString url = QStringLiteral("https://localhost:%1/pattern").arg(server.port());
    {
        SessionPtr s = session(url);
        DownloadTestOwner owner(s.get());
        ASSERT_TRUE(runToEnd(s.get(), owner, kSize, false));
        EXPECT_TRUE(owner.failures().isEmpty());
        const QString ca = certificates.ca().exportTo(mDir.path());
        EXPECT_EQ(owner.sha256Hex(),
                  sha256sum(QStringLiteral("curl -s --noproxy '*' --cacert '%1' '%2' | sha256sum").arg(ca, url)));
    }
    QSslConfiguration::setDefaultConfiguration(previous);
    int atA = 0;
    int atB = 0;
    for (const HttpRequest& request : server.requests()) {
        if (request.header("Range").isEmpty())
            continue; // curl's
        EXPECT_EQ(request.header("Host"), "localhost") << request.localAddress.toString().toStdString();
        atA += request.localAddress == seamA;
        atB += request.localAddress == seamB;
    }
    EXPECT_GT(atA, 0);
    EXPECT_GT(atB, 0);
}

} // namespace
