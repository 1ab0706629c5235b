// The byte-range side of the test server, observed with curl so that the fixture is proven by a
// client that is not part of this tree before it judges the downloader: ranges over generated and
// on-disk content, and every fault mode.

#include "helpers/HttpTestServer.h"
#include "helpers/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace VelmarTest;

namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;

struct CurlResult {
    int exitCode = -1;
    int status = 0;
    QByteArray head; // status line and headers of the last answer
    QByteArray body;

    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// curl -s -D - <args> <url>: the headers come first on the output, then the body.
CurlResult curl(const QStringList& args, const QString& url)
{
    QProcess process;
    process.start(QStringLiteral("curl"),
                  QStringList { "-s", "-D", "-", "--noproxy", "*", "--max-time", "20" } + args + QStringList { url });
    process.waitForFinished(30000);
    CurlResult result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QByteArray out = process.readAllStandardOutput();
    const int end = out.indexOf("\r\n\r\n");
    result.head = end < 0 ? out : out.left(end);
    result.body = end < 0 ? QByteArray() : out.mid(end + 4);
    const QList<QByteArray> statusLine = result.head.split(' ');
    result.status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    return result;
}

CurlResult curl(const QStringList& args, const QUrl& url)
{
    return curl(args, url.toString());
}

HttpTestServer::Handler patternOf(qint64 size)
{
    return rangeHandler(BodySource::pattern(size));
}

} // namespace

TEST(RangeServer, PatternBlocksDifferAndPiecesAgreeWithWholeReads)
{
    const QByteArray whole = patternBytes(0, 4096);
    EXPECT_EQ(patternBytes(1234, 100), whole.mid(1234, 100));
    EXPECT_EQ(patternByte(4095), whole.at(4095));
    for (int block = 1; block < 512; ++block)
        ASSERT_NE(whole.mid(block * 8, 8), whole.mid((block - 1) * 8, 8)) << block;
    EXPECT_NE(patternBytes(5 * kGiB, 64), patternBytes(0, 64));
}

TEST(RangeServer, NormalRangesOverPatternAndFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("source.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(patternBytes(7, 1000)); // not the pattern at offset 0, so a file read shows
    file.close();

    HttpTestServer server;
    server.route("", "/p", patternOf(1000));
    server.route("", "/f", [path](const HttpRequest& r) { return rangeResponse(r, BodySource::file(path)); });
    server.route("", "/big", patternOf(6 * kGiB));

    struct Case {
        const char* route;
        QStringList args;
        int status;
        QByteArray contentRange;
        QByteArray body;
    };
    const QByteArray fileContent = patternBytes(7, 1000);
    const Case cases[] = {
        { "/p", { "-r", "0-99" }, 206, "bytes 0-99/1000", patternBytes(0, 100) },
        { "/p", { "-r", "900-" }, 206, "bytes 900-999/1000", patternBytes(900, 100) },
        { "/p", { "-r", "-10" }, 206, "bytes 990-999/1000", patternBytes(990, 10) },
        { "/p", { "-r", "990-2000" }, 206, "bytes 990-999/1000", patternBytes(990, 10) },
        { "/p", { "-r", "1000-1099" }, 416, "bytes */1000", {} },
        { "/p", {}, 200, {}, patternBytes(0, 1000) },
        { "/f", { "-r", "500-599" }, 206, "bytes 500-599/1000", fileContent.mid(500, 100) },
        { "/f", {}, 200, {}, fileContent },
        { "/big", { "-r", "5368709120-5368709219" }, 206, "bytes 5368709120-5368709219/6442450944",
          patternBytes(5 * kGiB, 100) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.args.join(' ').toStdString());
        const CurlResult r = curl(c.args, server.url(c.route));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Range"), c.contentRange);
        EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Content-Length").toLongLong(), c.body.size());
    }

    const CurlResult head = curl({ "-I" }, server.url("/big"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "6442450944");
    EXPECT_EQ(server.requests().last().method, "HEAD");
    EXPECT_EQ(server.bytesSent(server.requestCount()), 0);

    // Each request is recorded with its Range, Host, address and the body bytes sent.
    curl({ "-r", "0-9" }, server.url("/p"));
    const QList<HttpRequest> seen = server.requests();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last().header("Range"), "bytes=0-9");
    EXPECT_EQ(seen.last().header("Host"), "127.0.0.1:" + QByteArray::number(server.port()));
    EXPECT_EQ(seen.last().localAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(server.bytesSent(seen.last().number), 10);
}

TEST(RangeServer, KeepAliveServesSeveralRequestsOnOneConnection)
{
    HttpTestServer server;
    server.route("", "/p", patternOf(100));
    QProcess process;
    process.start("curl", { "-s", "-v", "--noproxy", "*", "--max-time", "20", "-r", "0-9", server.url("/p").toString(),
                            "-r", "0-9", server.url("/p").toString() });
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.readAllStandardOutput(), patternBytes(0, 10) + patternBytes(0, 10));
    EXPECT_TRUE(process.readAllStandardError().contains("Re-using existing connection"));
    EXPECT_EQ(server.requestCount(), 2);
}

TEST(RangeServer, FaultModes)
{
    HttpTestServer server;
    const BodySource content = BodySource::pattern(1000);
    const auto faulty = [&](const QByteArray& path, std::function<void(HttpResponse&)> change) {
        server.route("", path, rangeHandler(content, change));
    };
    faulty("/ignored", [&](HttpResponse& r) {
        r.status = 200;
        r.source = content;
        removeHeader(r.headers, "Content-Range");
    });
    faulty("/short", [](HttpResponse& r) { r.source.size -= 10; }); // framed: Content-Length 90
    faulty("/excess", [](HttpResponse& r) { r.source.size += 10; });
    faulty("/cut", [](HttpResponse& r) { r.cutAfter = 40; });
    faulty("/reset", [](HttpResponse& r) {
        r.cutAfter = 40;
        r.reset = true;
    });
    faulty("/noheaders", [](HttpResponse& r) {
        removeHeader(r.headers, "Content-Range");
        r.noContentLength = true;
    });
    faulty("/chosen", [](HttpResponse& r) {
        setHeader(r.headers, "Content-Range", "bytes 0-0/77");
        setHeader(r.headers, "Content-Length", "100");
    });
    server.route("", "/redirect", HttpResponse::redirect(302, "/elsewhere"));
    HttpResponse drop;
    drop.closeWithoutAnswer = true;
    server.route("", "/drop", drop);
    drop.reset = true;
    server.route("", "/drop-reset", drop);

    struct Case {
        const char* path;
        int exitCode;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    const Case cases[] = {
        { "/ignored", 0, 200, patternBytes(0, 1000), {} },
        { "/short", 0, 206, patternBytes(0, 90), "bytes 0-99/1000" },
        { "/excess", 0, 206, patternBytes(0, 110), "bytes 0-99/1000" },
        { "/cut", 18, 206, patternBytes(0, 40), "bytes 0-99/1000" },
        { "/noheaders", 0, 206, patternBytes(0, 100), {} },
        { "/chosen", 0, 206, patternBytes(0, 100), "bytes 0-0/77" },
        { "/redirect", 0, 302, {}, {} },
        { "/drop", 52, 0, {}, {} },                                         // 52: empty reply
        { "/drop-reset", 56, 0, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const CurlResult r = curl({ "-r", "0-99" }, server.url(c.path));
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Content-Range"), c.contentRange);
    }
    EXPECT_EQ(curl({}, server.url("/redirect")).header("Location"), "/elsewhere");
    // A reset throws away what the client had not read yet: only the failure is certain.
    const CurlResult reset = curl({ "-r", "0-99" }, server.url("/reset"));
    EXPECT_EQ(reset.exitCode, 56); // receive failure
    EXPECT_LE(reset.body.size(), 40);
    EXPECT_EQ(reset.body, patternBytes(0, reset.body.size()));
    EXPECT_EQ(curl({}, server.url("/noheaders")).header("Content-Length"), "");
}

TEST(RangeServer, ScriptedStatusesThenNormal)
{
    HttpTestServer server;
    HttpResponse unavailable;
    unavailable.status = 503;
    HttpResponse error = unavailable;
    error.status = 500;
    server.route("", "/p", scripted({ unavailable, unavailable, error }, patternOf(1000)));
    QList<int> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.append(curl({ "-r", "0-9" }, server.url("/p")).status);
    EXPECT_EQ(statuses, (QList<int> { 503, 503, 500, 206 }));
    for (int status : { 400, 403, 404 }) {
        HttpResponse r;
        r.status = status;
        server.route("", "/s", r);
        EXPECT_EQ(curl({}, server.url("/s")).status, status);
    }
}

TEST(RangeServer, SlowAndSilentAnswersRunIntoTheClientsTimeLimit)
{
    HttpTestServer server;
    HttpResponse late = rangeResponse(HttpRequest {}, BodySource::pattern(100));
    late.headerDelayMs = 5000;
    server.route("", "/late", late);
    HttpResponse trickle = rangeResponse(HttpRequest {}, BodySource::pattern(1000000));
    trickle.bytesPerSecond = 2000;
    server.route("", "/trickle", trickle);
    HttpResponse silent;
    silent.latch = std::make_shared<ResponseLatch>();
    server.route("", "/silent", silent);

    const CurlResult lateResult = curl({ "--max-time", "0.5" }, server.url("/late"));
    EXPECT_EQ(lateResult.exitCode, 28); // operation timed out
    EXPECT_EQ(lateResult.status, 0);
    const CurlResult trickleResult = curl({ "--max-time", "0.5" }, server.url("/trickle"));
    EXPECT_EQ(trickleResult.exitCode, 28);
    EXPECT_EQ(trickleResult.status, 200);
    EXPECT_LT(trickleResult.body.size(), 100000); // far from the million bytes
    EXPECT_EQ(trickleResult.body, patternBytes(0, trickleResult.body.size()));
    const CurlResult silentResult = curl({ "--max-time", "0.5" }, server.url("/silent"));
    EXPECT_EQ(silentResult.exitCode, 28);
    EXPECT_EQ(silentResult.head, "");
    silent.latch->release();
}

TEST(RangeServer, AnswersPerAddressAndCountsRequestsInFlight)
{
    const QHostAddress second("127.0.0.2");
    HttpTestServer server(TestCertificate {}, { QHostAddress(QHostAddress::LocalHost), second,
                                                QHostAddress(QHostAddress::LocalHostIPv6) });
    ASSERT_TRUE(server.isListening());
    auto latch = std::make_shared<ResponseLatch>();
    server.route("", "/p", [second, latch](const HttpRequest& r) {
        HttpResponse response = rangeResponse(r, BodySource::pattern(1000));
        if (r.localAddress == second)
            response.status = 503;
        if (r.header("X-Hold") == "1")
            response.latch = latch;
        return response;
    });
    EXPECT_EQ(curl({ "-r", "0-9" }, server.url("/p")).status, 206);
    EXPECT_EQ(curl({ "-r", "0-9" }, server.url("/p", "127.0.0.2")).status, 503);
    const CurlResult v6 = curl({ "-r", "0-9" }, server.url("/p", "::1"));
    EXPECT_EQ(v6.status, 206);
    EXPECT_EQ(v6.body, patternBytes(0, 10));
    EXPECT_EQ(server.requests().at(2).localAddress, QHostAddress(QHostAddress::LocalHostIPv6));

    // Two held answers at once.
    QProcess a;
    QProcess b;
    for (QProcess* p : { &a, &b })
        p->start("curl", { "-s", "--noproxy", "*", "--max-time", "20", "-H", "X-Hold: 1", server.url("/p").toString() });
    ASSERT_TRUE(server.waitForRequests(5));
    latch->release();
    ASSERT_TRUE(a.waitForFinished(30000));
    ASSERT_TRUE(b.waitForFinished(30000));
    EXPECT_EQ(a.readAllStandardOutput(), patternBytes(0, 1000));
    EXPECT_EQ(server.maxInFlight(), 2);
}

TEST(RangeServer, TlsWithTheTestCaOnAnotherLoopbackAddress)
{
    QTemporaryDir dir;
    const QString caPath = TestCertificates::instance().ca().exportTo(dir.path());
    HttpTestServer server(TestCertificates::instance().valid(), { QHostAddress("127.0.0.2") });
    ASSERT_TRUE(server.isListening());
    server.route("", "/p", patternOf(1000));
    const QString port = QString::number(server.port());
    const QString connectTo = "localhost:" + port + ":127.0.0.2:" + port;
    const CurlResult r = curl({ "--cacert", caPath, "--connect-to", connectTo, "-r", "10-19" },
                              "https://localhost:" + port + "/p");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, patternBytes(10, 10));
    EXPECT_EQ(server.requests().last().header("Host"), "localhost:" + port.toLatin1());
    // Without the CA the certificate is not trusted.
    EXPECT_EQ(curl({ "--connect-to", connectTo }, "https://localhost:" + port + "/p").exitCode, 60);
}

TEST(RangeServer, CorruptModeFlipsChosenBytesForTheFirstAnswersThatCoverThem)
{
    HttpTestServer server;
    const QByteArray content = patternBytes(0, 1000);
    server.route("", "/c", corruptingRangeHandler(BodySource::bytes(content), { 10, 500 }, 2));
    QByteArray flipped10 = content.mid(0, 100);
    flipped10[10] = static_cast<char>(flipped10[10] ^ 0xFF);

    EXPECT_EQ(curl({ "-r", "0-99" }, server.url("/c")).body, flipped10);           // 1st cover of 10
    EXPECT_EQ(curl({ "-r", "200-299" }, server.url("/c")).body, content.mid(200, 100)); // covers neither
    const QByteArray whole = curl({}, server.url("/c")).body;                        // 2nd of 10, 1st of 500
    EXPECT_EQ(static_cast<char>(whole[10] ^ 0xFF), content[10]);
    EXPECT_EQ(static_cast<char>(whole[500] ^ 0xFF), content[500]);
    EXPECT_EQ(curl({ "-r", "0-99" }, server.url("/c")).body, content.mid(0, 100)); // 10 used up
    QByteArray flipped500 = content.mid(450, 100);
    flipped500[50] = static_cast<char>(flipped500[50] ^ 0xFF);
    EXPECT_EQ(curl({ "-r", "450-549" }, server.url("/c")).body, flipped500); // 2nd cover of 500
    EXPECT_EQ(curl({ "-r", "450-549" }, server.url("/c")).body, content.mid(450, 100));

    // The counter adds up every body byte written and can be waited on.
    EXPECT_EQ(server.totalBytesSent(), 100 + 100 + 1000 + 100 + 100 + 100);
    EXPECT_TRUE(server.waitForBytesSent(1500, 1000));
    EXPECT_FALSE(server.waitForBytesSent(1501, 50));
}
