// The host address map of a session: local sources and proxies switch multi-session off, the
// warm-up and the choice by rate, errors that exclude an address until the next resolve, IPv6
// answers left out, the URL with the address in place of the host, and the clean-up report.
// Names resolve through the downloader's look-up table; the addresses are loopback ones served by
// the range server.
#include "DownloaderTestSupport.h"
#include "services/platform/TelemetryRecorder.h"

#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DNSResMap.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSession.h"
#include "helpers/HttpTestServer.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using DownloaderTest::SessionPtr;
using Velmar::Services::LogMsgType;

namespace {

const QHostAddress kA(QStringLiteral("127.0.0.2"));
const QHostAddress kB(QStringLiteral("127.0.0.3"));

class HostAddressMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        DownloadService::init();
    }

    // A session that is never initialized: its map is made and resolves on this thread.
    SessionPtr makeSession(const QString& url, const QString& logId = QStringLiteral("HM"))
    {
        return DownloaderTest::createSession(url, logId);
    }

    static DNSResMap* mapOf(const SessionPtr& session)
    {
        return static_cast<DownloadSession*>(session.get())->hostAddressMap();
    }

    DownloaderTest::ScopedSystemProxy mNoProxy;
    DownloaderTest::ScopedHostTable mHosts;
};

QString pick(DNSResMap* map, bool* ok = nullptr)
{
    QString url;
    const bool result = map->GetBestIP(url);
    if (ok)
        *ok = result;
    return url;
}

QList<QNetworkProxy> oneHttpProxy(const QNetworkProxyQuery&)
{
    return {QNetworkProxy(QNetworkProxy::NoProxy),
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3128)};
}

} // namespace

TEST_F(HostAddressMapTest, LocalSourcesAndProxiesNeverResolve)
{
    DownloaderTest::LogRecorder log;
    {
        const QString url = QStringLiteral("FILE:///C:/Data/game.pkg");
        SessionPtr session = makeSession(url);
        bool ok = false;
        EXPECT_EQ(pick(mapOf(session), &ok), url);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(mapOf(session)->isMultiSessionEnabled());
        EXPECT_FALSE(mapOf(session)->isResolveTimerActive());
        EXPECT_TRUE(log.anyContains(QStringLiteral("Disabling multi-session downloading for file/https transfer.")));
    }
    // A local source reports nothing at its end either.
    EXPECT_FALSE(log.anyContains(QStringLiteral("Final download rate: ")));
    EXPECT_EQ(mHosts.calls(), 0);

    TelemetryRecorder telemetry;
    DownloaderTest::ScopedSystemProxy proxy(&oneHttpProxy);
    SessionPtr session = makeSession(QStringLiteral("http://cdn.test/x"));
    EXPECT_FALSE(mapOf(session)->isMultiSessionEnabled());
    EXPECT_FALSE(mapOf(session)->isResolveTimerActive());
    EXPECT_EQ(mHosts.calls(), 0);
    const QStringList events = log.messages(Velmar::Services::LogEvent);
    EXPECT_TRUE(events.contains(QStringLiteral("[ID:HM] Found a proxy: proxy.test Type: %1")
                                    .arg(static_cast<int>(QNetworkProxy::HttpProxy))));
    EXPECT_TRUE(events.contains(QStringLiteral("[ID:HM] Disabling multi-session downloading due to use of a proxy.")));
    int detected = 0;
    for (const TelemetryRecorder::Event& event : telemetry.take())
        detected += event.codes == "DNDL/SESS/PRXY";
    EXPECT_EQ(detected, 1);
}

TEST_F(HostAddressMapTest, WarmUpGivesEachAddressThreeTurnsThenTheFastestWins)
{
    mHosts.add(QStringLiteral("cdn.test"), {kB, kA}); // the map orders them by text
    SessionPtr session = makeSession(QStringLiteral("http://cdn.test:8080/p/file.pkg?token=abc"));
    DNSResMap* map = mapOf(session);
    ASSERT_TRUE(map->isResolveTimerActive());

    const QString atA = QStringLiteral("http://127.0.0.2:8080/p/file.pkg?token=abc");
    const QString atB = QStringLiteral("http://127.0.0.3:8080/p/file.pkg?token=abc");
    for (const QString& expected : {atA, atA, atA, atB, atB, atB})
        EXPECT_EQ(pick(map), expected);
    bool ok = true;
    EXPECT_EQ(pick(map, &ok), QStringLiteral("http://cdn.test:8080/p/file.pkg?token=abc"));
    EXPECT_FALSE(ok); // no rate yet

    map->RecordDownloadRate(kA.toString(), 2000000, 1000, 1, 1, 1);
    EXPECT_FLOAT_EQ(map->records().value(kA.toString()).windowRate, 2.0f);
    EXPECT_EQ(pick(map), atA);
    EXPECT_EQ(map->currentAddress(), kA.toString());
    map->RecordDownloadRate(kB.toString(), 3000000, 1000, 1, 1, 1);
    EXPECT_EQ(pick(map), atB);
    EXPECT_EQ(map->currentAddress(), kB.toString());

    // A re-resolve starts a new warm-up with fresh windows.
    map->onResolveIP();
    EXPECT_EQ(map->records().value(kB.toString()).windowRate, 0.0f);
    EXPECT_EQ(map->records().value(kB.toString()).totalBytes, 3000000u);
    EXPECT_EQ(pick(map), atA);
}

TEST_F(HostAddressMapTest, ErrorsExcludeAnAddressUntilTheNextResolve)
{
    DownloaderTest::LogRecorder log;
    mHosts.add(QStringLiteral("cdn.test"), {kA, kB});
    SessionPtr session = makeSession(QStringLiteral("http://cdn.test/x"));
    DNSResMap* map = mapOf(session);
    const QString a = kA.toString();

    for (int i = 1; i <= 4; ++i)
        map->HandleError(a, DownloadError::TimeOut, 0);
    EXPECT_FALSE(map->records().value(a).excluded);
    map->HandleError(a, DownloadError::TimeOut, 0);
    EXPECT_TRUE(map->records().value(a).excluded);
    EXPECT_TRUE(log.anyContains(QStringLiteral("Too many errors reported on IP: 127.0.0.2 removing from DNS list")));
    map->HandleError(a, DownloadError::TimeOut, 0); // excluded: not counted
    EXPECT_EQ(map->records().value(a).errors, 5);
    EXPECT_EQ(pick(map), QStringLiteral("http://127.0.0.3/x"));

    map->onResolveIP(); // still in the answer: admitted again, its count kept
    EXPECT_FALSE(map->records().value(a).excluded);
    map->HandleError(a, DownloadError::TimeOut, 0);
    EXPECT_TRUE(map->records().value(a).excluded);

    // An address that left the answer is excluded until it comes back.
    mHosts.add(QStringLiteral("cdn.test"), {kA});
    map->onResolveIP();
    EXPECT_TRUE(map->records().value(kB.toString()).excluded);
    // A failed look-up keeps what the map has.
    mHosts.addError(QStringLiteral("cdn.test"), QHostInfo::HostNotFound);
    map->onResolveIP();
    EXPECT_EQ(map->records().size(), 2);
    EXPECT_FALSE(map->records().value(a).excluded);

    // Unknown addresses are ignored.
    map->HandleError(QStringLiteral("10.9.9.9"), DownloadError::HttpError, 404);
    EXPECT_TRUE(map->isMultiSessionEnabled());
}

TEST_F(HostAddressMapTest, HttpNotFoundSwitchesMultiSessionOff)
{
    DownloaderTest::LogRecorder log;
    mHosts.add(QStringLiteral("cdn.test"), {kA, kB});
    SessionPtr session = makeSession(QStringLiteral("http://cdn.test/x"));
    DNSResMap* map = mapOf(session);
    map->HandleError(kA.toString(), DownloadError::HttpError, 503); // other statuses only count
    EXPECT_TRUE(map->isMultiSessionEnabled());
    map->HandleError(kA.toString(), DownloadError::HttpError, 404);
    EXPECT_TRUE(map->records().value(kA.toString()).excluded);
    EXPECT_FALSE(map->isMultiSessionEnabled());
    EXPECT_TRUE(log.messages(Velmar::Services::LogError)
                    .contains(QStringLiteral(
                        "[ID:HM] Received a HTTP 404 response from 127.0.0.2.  Disabling multi-session downloading.")));
    bool ok = false;
    EXPECT_EQ(pick(map, &ok), QStringLiteral("http://cdn.test/x"));
    EXPECT_TRUE(ok);
}

TEST_F(HostAddressMapTest, IPv6AnswersAreLeftOutWithAWarning)
{
    DownloaderTest::LogRecorder log;
    mHosts.add(QStringLiteral("cdn.test"), {QHostAddress(QStringLiteral("::1")), kA});
    SessionPtr session = makeSession(QStringLiteral("http://cdn.test/x"));
    EXPECT_EQ(mapOf(session)->records().keys(), QStringList {kA.toString()});
    EXPECT_TRUE(log.messages(Velmar::Services::LogWarning)
                    .contains(QStringLiteral("[ID:HM] Host IP not valid (possible IPv6, not supported in Qt4): ::1")));
    EXPECT_EQ(pick(mapOf(session)), QStringLiteral("http://127.0.0.2/x"));
}

TEST_F(HostAddressMapTest, OnlyTheHostPartOfTheUrlIsReplaced)
{
    mHosts.add(QStringLiteral("cdn.test"), {kA});
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"http://cdn.test/a", "http://127.0.0.2/a"},
        {"https://CDN.test:443/a?b=1", "https://127.0.0.2:443/a?b=1"},
        // The host name also stands in the user info and the query: only the host changes.
        {"http://cdn.test:pw@cdn.test:81/cdn.test?h=cdn.test#cdn.test",
         "http://cdn.test:pw@127.0.0.2:81/cdn.test?h=cdn.test#cdn.test"},
        {"http://cdn.test", "http://127.0.0.2"},
    };
    for (const Case& c : cases) {
        SessionPtr session = makeSession(QString::fromLatin1(c.url));
        EXPECT_EQ(pick(mapOf(session)), QString::fromLatin1(c.expected)) << c.url;
    }
}

TEST_F(HostAddressMapTest, ChosenUrlsReachEachAddress)
{
    VelmarTest::HttpTestServer server(VelmarTest::TestCertificate(), {kA, kB});
    ASSERT_TRUE(server.isListening());
    server.route("GET", "/f", VelmarTest::rangeHandler(VelmarTest::BodySource::pattern(1000)));
    mHosts.add(QStringLiteral("cdn.test"), {kA, kB});
    SessionPtr session = makeSession(QStringLiteral("http://cdn.test:%1/f").arg(server.port()));
    for (int i = 0; i < 6; ++i) {
        const QString url = pick(mapOf(session));
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                            QStringLiteral("-o"), QStringLiteral("/dev/null"), url});
        ASSERT_TRUE(curl.waitForFinished(10000));
        EXPECT_EQ(curl.exitCode(), 0) << url.toStdString();
    }
    int atA = 0;
    int atB = 0;
    for (const VelmarTest::HttpRequest& request : server.requests()) {
        atA += request.localAddress == kA;
        atB += request.localAddress == kB;
    }
    EXPECT_EQ(atA, 3);
    EXPECT_EQ(atB, 3);
}

TEST_F(HostAddressMapTest, CleanUpReportsEveryAddress)
{
    DownloaderTest::startTelemetryDownload("HMC");
    TelemetryRecorder telemetry;
    DownloaderTest::LogRecorder log;
    mHosts.add(QStringLiteral("cdn.test"), {kA, kB});
    QString sessionUuid;
    {
        SessionPtr session = makeSession(QStringLiteral("http://cdn.test/x"), QStringLiteral("HMC"));
        sessionUuid = session->sessionId().toString(QUuid::WithoutBraces);
        DNSResMap* map = mapOf(session);
        map->RecordDownloadRate(kA.toString(), 2000000, 1000, 3, 2, 1);
        map->RecordDownloadRate(kA.toString(), 1000000, 500, 1, 2, 1);
        map->HandleError(kA.toString(), DownloadError::TimeOut, 0);
        map->sendHostIPTelemetry(QStringLiteral("HMC"), 7, -9);
    }
    const QRegularExpression finalLine(QStringLiteral(
        R"(^\[ID:HMC\] Final download rate: [0-9.e+-]+ MB/sec <--- 2\.86102 MB downloaded \| Time: .+  \(2 IPs encountered\)$)"));
    bool sawFinal = false;
    for (const QString& line : log.messages(Velmar::Services::LogEvent))
        sawFinal = sawFinal || finalLine.match(line).hasMatch();
    EXPECT_TRUE(sawFinal);
    EXPECT_TRUE(log.messages(Velmar::Services::LogEvent)
                    .contains(QStringLiteral("[ID:HMC] 127.0.0.3 download rate: 0 MB/sec <--- 0 bytes dwldd 0 secs")));
    EXPECT_TRUE(log.messages(Velmar::Services::LogEvent)
                    .contains(QStringLiteral("[ID:HMC] 127.0.0.2 download rate: 1.90735 MB/sec <--- 3000000 bytes "
                                             "dwldd 1.5 secs  Avg chunk size: 1500000 bytes")));
    EXPECT_TRUE(log.anyContains(QStringLiteral("Worker saturation: 2  Average download rate: 1.90735  (")));

    int stats = 0;
    int summaries = 0;
    int vendor = 0;
    for (const TelemetryRecorder::Event& event : telemetry.take()) {
        if (event.codes == "DNDL/SESS/STAT") {
            ++stats; // only the address with time
            EXPECT_EQ(event.texts.at("ctid"), "HMC");
            EXPECT_EQ(event.texts.at("uuid"), sessionUuid.toStdString());
            EXPECT_EQ(event.texts.at("dest"), "127.0.0.2");
            EXPECT_EQ(event.number("byte"), 3000000u);
            EXPECT_EQ(event.number("time"), 1500u);
            EXPECT_EQ(event.number("used"), 2u);
            EXPECT_EQ(event.number("errc"), 1u);
        } else if (event.codes == "DNDL/SESS/OPTD") {
            ++summaries;
            EXPECT_EQ(event.texts.at("airt"), "1.907");
            EXPECT_EQ(event.texts.at("wkst"), "2.000");
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]{3}$"))
                            .match(QString::fromStdString(event.texts.at("fdrt")))
                            .hasMatch());
            EXPECT_EQ(event.number("avcs"), 1500000u);
            EXPECT_EQ(event.texts.at("host"), "cdn.test");
            EXPECT_EQ(event.number("ipus"), 1u);
            EXPECT_EQ(event.number("iper"), 1u);
        } else if (event.codes == "DNDL/SESS/EVIP") {
            ++vendor;
            EXPECT_EQ(event.texts.at("cipr"), "127.0.0.2,127.0.0.3");
            EXPECT_EQ(static_cast<qint32>(event.number("esys")), -9);
        }
    }
    EXPECT_EQ(stats, 1);
    EXPECT_EQ(summaries, 1);
    EXPECT_EQ(vendor, 1);
}
