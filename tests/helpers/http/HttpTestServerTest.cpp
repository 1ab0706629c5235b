// The plain HTTP side of the test server: routes, the record, fault modes, ranges and the bounds
// on what a client can send.

#include "helpers/HttpTestServer.h"
#include "HttpTestClient.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <thread>

using namespace VelmarTest;

namespace {

HttpResponse textResponse(const QByteArray& body, int status = 200)
{
    HttpResponse response;
    response.status = status;
    response.headers = { { "Content-Type", "text/plain" } };
    response.body = body;
    return response;
}

QByteArray headerOf(const FetchResult& result, const QByteArray& name)
{
    for (const auto& h : result.headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// A synchronous client on the test thread, which runs no event loop meanwhile: sends `bytes` and
// returns everything the server sends until it closes the connection.
QByteArray exchangeRaw(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "not connected";
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    QByteArray received;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        received += socket.readAll();
    received += socket.readAll();
    return received;
}

} // namespace

TEST(HttpTestServer, AnswersFromTheRouteAndRecordsTheRequestAsSent)
{
    HttpTestServer server;
    ASSERT_TRUE(server.isListening());
    server.route("GET", "/hello", textResponse("hi there"));
    server.route("POST", "/submit", [](const HttpRequest& request) { return textResponse("got " + request.body); });

    QNetworkAccessManager manager;
    QNetworkRequest get(server.url("/hello?a=1&b=two"));
    get.setRawHeader("X-Velmar-UID", "abc");
    get.setRawHeader("x-lower-case", "Value Kept");
    const FetchResult got = fetch(manager, get);
    EXPECT_EQ(got.error, QNetworkReply::NoError);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "hi there");
    EXPECT_EQ(fetch(manager, QNetworkRequest(server.url("/submit")), "POST", "payload").body, "got payload");
    EXPECT_EQ(fetch(manager, QNetworkRequest(server.url("/nowhere"))).status, 404);

    const QList<HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/hello?a=1&b=two");
    EXPECT_EQ(requests[0].path(), "/hello");
    EXPECT_EQ(requests[0].header("x-velmar-uid"), "abc");
    const HttpHeaders& headers = requests[0].headers;
    const int uid = headers.indexOf({ "X-Velmar-UID", "abc" });
    const int lower = headers.indexOf({ "x-lower-case", "Value Kept" });
    EXPECT_GE(uid, 0) << "header names keep their case";
    EXPECT_GT(lower, uid) << "headers keep their order";
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "payload");
    EXPECT_EQ(server.hits("GET", "/hello"), 1);
    EXPECT_EQ(server.hits("POST", "/submit"), 1);
    EXPECT_EQ(server.hits("GET", "/submit"), 0);
}

TEST(HttpTestServer, PicksExactOverPrefixAndTheLongestPrefix)
{
    HttpTestServer server;
    server.routePrefix("GET", "/files/", [](const HttpRequest&) { return textResponse("prefix"); });
    server.routePrefix("GET", "/files/big/", [](const HttpRequest&) { return textResponse("longer prefix"); });
    server.route("GET", "/files/exact", textResponse("exact"));
    server.route("", "/any", textResponse("any method"));
    server.route("GET", "/replaced", textResponse("first"));
    server.route("GET", "/replaced", textResponse("second"));

    const struct {
        QByteArray verb;
        QString path;
        QByteArray body;
    } cases[] = {
        { "GET", "/files/exact", "exact" },
        { "GET", "/files/exact?x=1", "exact" },
        { "GET", "/files/other", "prefix" },
        { "GET", "/files/big/one", "longer prefix" },
        { "PUT", "/any", "any method" },
        { "GET", "/replaced", "second" },
    };
    QNetworkAccessManager manager;
    for (const auto& c : cases)
        EXPECT_EQ(fetch(manager, QNetworkRequest(server.url(c.path)), c.verb).body, c.body) << c.path.toStdString();
    EXPECT_EQ(fetch(manager, QNetworkRequest(server.url("/files/exact")), "POST").status, 404);
    EXPECT_EQ(server.hits("GET", "/files/"), 1);
    EXPECT_EQ(server.hits("GET", "/files/exact"), 2);
}

// What each fault mode puts on the wire, byte for byte.
TEST(HttpTestServer, FaultModesSendExactlyWhatTheySay)
{
    const QByteArray body = "0123456789";
    const struct {
        const char* name;
        void (*change)(HttpResponse&);
        QByteArray framing; // the header that frames the body
        QByteArray received; // after the head; "" with no head for a close without answer
    } cases[] = {
        { "plain", [](HttpResponse&) {}, "Content-Length: 10", body },
        { "closed without answer", [](HttpResponse& r) { r.closeWithoutAnswer = true; }, "", "" },
        { "body cut short", [](HttpResponse& r) { r.cutAfter = 4; }, "Content-Length: 10", "0123" },
        { "chunked", [](HttpResponse& r) { r.chunkSize = 4; }, "Transfer-Encoding: chunked",
          "4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n" },
        { "chunked, cut inside a chunk", [](HttpResponse& r) { r.chunkSize = 4; r.cutAfter = 6; },
          "Transfer-Encoding: chunked", "4\r\n0123\r\n4\r\n45" },
    };
    HttpTestServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = textResponse(body);
        c.change(response);
        server.route("GET", "/fault", response);
        const QByteArray reply = exchangeRaw(server.port(), "GET /fault HTTP/1.1\r\nConnection: close\r\n\r\n");
        if (c.framing.isEmpty()) {
            EXPECT_EQ(reply, "");
            continue;
        }
        const int headEnd = reply.indexOf("\r\n\r\n");
        ASSERT_GT(headEnd, 0) << reply.toStdString();
        EXPECT_TRUE(reply.left(headEnd + 2).contains("\r\n" + c.framing + "\r\n")) << reply.toStdString();
        EXPECT_EQ(reply.mid(headEnd + 4), c.received);
    }
}

TEST(HttpTestServer, ClientSeesFaultsAsFromARealServer)
{
    const QByteArray body = "0123456789";
    const struct {
        const char* name;
        void (*change)(HttpResponse&);
        QNetworkReply::NetworkError error;
    } cases[] = {
        { "closed without answer", [](HttpResponse& r) { r.closeWithoutAnswer = true; },
          QNetworkReply::RemoteHostClosedError },
        { "body cut short", [](HttpResponse& r) { r.cutAfter = 4; }, QNetworkReply::RemoteHostClosedError },
        { "chunked", [](HttpResponse& r) { r.chunkSize = 3; }, QNetworkReply::NoError },
    };
    HttpTestServer server;
    QNetworkAccessManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = textResponse(body);
        c.change(response);
        server.route("GET", "/fault", response);
        const FetchResult result = fetch(manager, QNetworkRequest(server.url("/fault")));
        EXPECT_EQ(result.error, c.error);
        if (c.error == QNetworkReply::NoError) {
            EXPECT_EQ(result.body, body);
        }
    }
}

TEST(HttpTestServer, RedirectIsFollowedByAClientThatAllowsIt)
{
    HttpTestServer server;
    server.route("GET", "/old", HttpResponse::redirect(302, "/new"));
    server.route("GET", "/new", textResponse("moved here"));

    QNetworkAccessManager manager;
    QNetworkRequest request(server.url("/old"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    EXPECT_EQ(fetch(manager, request).body, "moved here");
    EXPECT_EQ(server.hits("GET", "/new"), 1);
    const FetchResult manual = fetch(manager, QNetworkRequest(server.url("/old")));
    EXPECT_EQ(manual.status, 302);
    EXPECT_EQ(headerOf(manual, "Location"), "/new");
}

TEST(HttpTestServer, HeldResponseGoesOutOnlyWhenTheLatchIsReleased)
{
    HttpTestServer server;
    auto latch = std::make_shared<ResponseLatch>();
    HttpResponse held = textResponse("late");
    held.latch = latch;
    server.route("GET", "/held", held);
    server.route("GET", "/quick", textResponse("quick"));

    QNetworkAccessManager manager;
    QNetworkReply* slow = manager.get(QNetworkRequest(server.url("/held")));
    ASSERT_TRUE(server.waitForRequests(1));
    // Another request answered in full while the first still waits shows the hold is real, not slow.
    EXPECT_EQ(fetch(manager, QNetworkRequest(server.url("/quick"))).body, "quick");
    EXPECT_FALSE(slow->isFinished());
    EXPECT_EQ(slow->bytesAvailable(), 0);

    std::thread([&latch] { latch->release(); }).join(); // any thread may release
    const FetchResult result = collect(slow);
    EXPECT_EQ(result.error, QNetworkReply::NoError);
    EXPECT_EQ(result.body, "late");
    // Released before the request: answered at once.
    EXPECT_EQ(fetch(manager, QNetworkRequest(server.url("/held"))).body, "late");
}

TEST(HttpTestServer, PausedBodyStopsAtItsMarkUntilReleased)
{
    HttpTestServer server;
    auto latch = std::make_shared<ResponseLatch>();
    const BodySource source = BodySource::pattern(200000);
    HttpResponse paused;
    paused.source = source;
    paused.pauseAfter = 100000;
    paused.pauseLatch = latch;
    server.route("GET", "/paused", paused);

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(server.url("/paused")));
    ASSERT_TRUE(server.waitForBytesSent(100000));
    EXPECT_EQ(server.totalBytesSent(), 100000);
    EXPECT_FALSE(reply->isFinished());

    std::thread([&latch] { latch->release(); }).join();
    const FetchResult result = collect(reply);
    EXPECT_EQ(result.error, QNetworkReply::NoError);
    EXPECT_EQ(result.body, source.read(0, 200000));
}

TEST(HttpTestServer, ServesByteRanges)
{
    HttpTestServer server;
    const QByteArray content = "abcdefghij";
    server.route("GET", "/file", [content](const HttpRequest& request) { return rangeResponse(request, content); });

    const struct {
        QByteArray range; // empty: no Range header
        int status;
        QByteArray contentRange;
        QByteArray body;
    } cases[] = {
        { "", 200, "", content },
        { "bytes=2-5", 206, "bytes 2-5/10", "cdef" },
        { "bytes=7-", 206, "bytes 7-9/10", "hij" },
        { "bytes=-3", 206, "bytes 7-9/10", "hij" },
        { "bytes=2-100", 206, "bytes 2-9/10", "cdefghij" },
        { "bytes=10-", 416, "bytes */10", "" },
        { "bytes=5-2", 200, "", content },
        { "bytes=0-1,4-5", 200, "", content },
        { "items=0-1", 200, "", content },
    };
    QNetworkAccessManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.toStdString());
        QNetworkRequest request(server.url("/file"));
        if (!c.range.isEmpty())
            request.setRawHeader("Range", c.range);
        const FetchResult result = fetch(manager, request);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(headerOf(result, "Content-Range"), c.contentRange);
        EXPECT_EQ(headerOf(result, "Accept-Ranges"), "bytes");
        if (c.status != 416) {
            EXPECT_EQ(result.body, c.body);
        }
    }
}

TEST(HttpTestServer, ClosedPortRefusesTheConnection)
{
    const quint16 port = HttpTestServer::closedPort();
    ASSERT_NE(port, 0);
    QNetworkAccessManager manager;
    const FetchResult result =
        fetch(manager, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    EXPECT_EQ(result.error, QNetworkReply::ConnectionRefusedError);
}

TEST(HttpTestServer, AnswersRequestsOnOneConnectionInOrder)
{
    HttpTestServer server;
    server.route("GET", "/one", textResponse("first"));
    server.route("POST", "/two", [](const HttpRequest& request) { return textResponse("second:" + request.body); });

    // Both requests in one write; the server still answers one at a time, in order, then closes as
    // the last one asks.
    const QByteArray reply = exchangeRaw(server.port(),
                                         "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
                                         "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                         "Connection: close\r\n\r\nhello");
    const int first = reply.indexOf("\r\n\r\nfirst");
    const int second = reply.indexOf("\r\n\r\nsecond:hello");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.toStdString();
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    EXPECT_TRUE(reply.endsWith("second:hello"));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].body, "hello");
}

TEST(HttpTestServer, RejectsMalformedOrOversizedRequestsAndCloses)
{
    HttpTestServer server;
    server.route("", "/", textResponse("fine"));
    // Exactly one byte over the bound and no end of head: the server has read everything when it
    // answers, so its close cannot reset the connection under the answer.
    QByteArray hugeHead = "GET / HTTP/1.1\r\nX-Big: ";
    hugeHead += QByteArray(HttpTestServer::kMaxHeadBytes + 1 - hugeHead.size(), 'a');

    const struct {
        const char* name;
        QByteArray request;
        QByteArray statusLine;
    } cases[] = {
        { "no version", "GET /\r\n\r\n", "HTTP/1.1 400 " },
        { "other protocol", "GET / SPDY/3\r\n\r\n", "HTTP/1.1 400 " },
        { "header without colon", "GET / HTTP/1.1\r\nBroken\r\n\r\n", "HTTP/1.1 400 " },
        { "space in a name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", "HTTP/1.1 400 " },
        { "folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "HTTP/1.1 400 " },
        { "length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 " },
        { "negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 " },
        { "two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 " },
        { "body too large", "POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", "HTTP/1.1 413 " },
        { "chunked upload", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 " },
        { "head too large", hugeHead, "HTTP/1.1 431 " },
        { "HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray reply = exchangeRaw(server.port(), c.request);
        EXPECT_TRUE(reply.startsWith(c.statusLine)) << reply.left(200).toStdString();
        EXPECT_TRUE(reply.contains("\r\nConnection: close\r\n"));
    }
    EXPECT_EQ(server.requestCount(), 1) << "only the well-formed request is recorded";
}
