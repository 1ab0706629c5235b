// The local HTTP server on loopback, driven by raw requests from a client socket: parse limits,
// routing, statuses, the answer's headers, and the port series.

#include "LocalHost/HttpRequestParser.h"
#include "LocalHost/ILocalHostConfig.h"
#include "LocalHost/IService.h"
#include "LocalHost/LocalHostServer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

using namespace Velmar::Sdk::LocalHost;

namespace {

constexpr quint16 kBasePort = 3219;

class FixedService : public IService {
public:
    FixedService(QString serviceMethod, std::function<ResponseInfo()> answer, QObject* parent)
        : IService(parent), m_answer(std::move(answer))
    {
        method = std::move(serviceMethod);
    }
    ResponseInfo process(const RequestInfo&) override { return m_answer(); }
    bool requiresAllowedRequester() override { return m_needsRequester; }
    bool requiresSiteValidation() override { return m_needsValidation; }
    bool isAsync() override { return m_async; }

    bool m_needsRequester = false;
    bool m_needsValidation = false;
    bool m_async = false;

private:
    std::function<ResponseInfo()> m_answer;
};

// Answers later, from the handler's own thread.
class LaterService : public FixedService {
public:
    using FixedService::FixedService;
    ResponseInfo process(const RequestInfo&) override
    {
        QTimer::singleShot(0, [this] {
            ResponseInfo response;
            response.body = "later";
            emit processCompleted(response);
        });
        ResponseInfo ignored;
        ignored.status = 500;
        return ignored;
    }
};

ResponseInfo withStatus(int status, QByteArray body = {})
{
    ResponseInfo response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

class TestConfig : public ILocalHostConfig {
public:
    // The services are made here, on the test's thread, as their owner's children.
    explicit TestConfig(bool threadPerConnection) : m_threadPerConnection(threadPerConnection) { makeServices(); }

    quint16 port() override { return kBasePort; }
    quint16 secondaryPort() override { return kBasePort - 1; }
    bool useThreadPerConnection() override { return m_threadPerConnection; }
    bool registerServices(LocalHostServiceHandler*) override
    {
        for (const auto& route : m_routes)
            Velmar::Sdk::LocalHost::registerService(route.first, route.second);
        return true;
    }
    void releaseServices(LocalHostServiceHandler*) override { ++released; }

    int released = 0;

private:
    void registerService(const QString& pattern, IService* service) { m_routes.push_back({ pattern, service }); }

    void makeServices()
    {
        registerService(QStringLiteral("/static/.*"),
                        new FixedService(QStringLiteral("GET"), [] { return withStatus(200, "hello"); }, this));
        registerService(QStringLiteral("/Empty"), new FixedService(QStringLiteral("GET"), [] { return withStatus(204, "x"); }, this));
        registerService(QStringLiteral("/same"), new FixedService(QStringLiteral("GET"), [] { return withStatus(304, "x"); }, this));
        registerService(QStringLiteral("/post"), new FixedService(QStringLiteral("POST"), [] { return withStatus(202); }, this));
        auto* requester = new FixedService(QStringLiteral("GET"), [] { return withStatus(200, "secret"); }, this);
        requester->m_needsRequester = true;
        registerService(QStringLiteral("/requester"), requester);
        auto* validated = new FixedService(QStringLiteral("GET"), [] { return withStatus(200, "secret"); }, this);
        validated->m_needsValidation = true;
        registerService(QStringLiteral("/validated"), validated);
        auto* later = new LaterService(QStringLiteral("GET"), [] { return withStatus(500); }, this);
        later->m_async = true;
        registerService(QStringLiteral("/later"), later);
        registerService(QStringLiteral("/device"), new FixedService(QStringLiteral("GET"), [] {
            ResponseInfo response;
            response.body = "ignored";
            auto buffer = QSharedPointer<QBuffer>::create();
            buffer->setData(QByteArray(70000, 'd'));
            buffer->open(QIODevice::ReadOnly);
            response.bodyDevice = buffer;
            return response;
        }, this));
    }

    bool m_threadPerConnection;
    std::vector<std::pair<QString, IService*>> m_routes;
};

// A server on a thread of its own, as the process-wide start makes it, but stoppable.
class RunningServer {
public:
    explicit RunningServer(bool threadPerConnection = true)
        : m_config(QSharedPointer<TestConfig>::create(threadPerConnection))
    {
        m_thread.start();
        m_server = new LocalHostServer(m_config.data(), m_config);
        m_server->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_server, "startListenForConnection", Qt::BlockingQueuedConnection);
    }
    ~RunningServer()
    {
        QMetaObject::invokeMethod(m_server, "stopListenForConnection", Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QHostAddress address() const { return m_server->serverAddress(); }
    int released() const { return m_config->released; }

private:
    QSharedPointer<TestConfig> m_config;
    QThread m_thread;
    LocalHostServer* m_server = nullptr;
};

struct Answer {
    QByteArray head;
    QByteArray body;
    bool contains(const QByteArray& line) const { return head.contains("\r\n" + line + "\r\n"); }
    bool hasHeader(const QByteArray& name) const { return head.contains("\r\n" + name + ": "); }
};

// Sends the bytes in one write and reads until the server closes.
Answer exchange(quint16 port, const QByteArray& request, int waitMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    EXPECT_TRUE(socket.waitForConnected(5000));
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray all;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(waitMs))
        all += socket.readAll();
    all += socket.readAll();
    const int end = all.indexOf("\r\n\r\n");
    if (end < 0)
        return { all, {} };
    return { all.left(end + 2), all.mid(end + 4) };
}

struct RawCase {
    const char* name;
    QByteArray request;
    QByteArray statusLine;
    QByteArray body;
};

TEST(localhost_server, RawRequestsGetTheirStatusAndHeaders)
{
    RunningServer server;
    const quint16 port = listeningPort();
    ASSERT_NE(port, 0);
    const std::vector<RawCase> cases = {
        { "served", "GET /static/a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK", "hello" },
        { "method case ignored", "get /static/a HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "hello" },
        { "version 2.0", "GET /static/a HTTP/2.0\r\n\r\n", "HTTP/1.1 200 OK", "hello" },
        { "version 1.0", "GET /static/a HTTP/1.0\r\n\r\n", "HTTP/1.1 505 HTTP VERSION NOT SUPPORTED", "" },
        { "version not numeric", "GET /static/a HTTP/1.x\r\n\r\n", "HTTP/1.1 505 HTTP VERSION NOT SUPPORTED", "" },
        { "unknown path", "GET /nowhere HTTP/1.1\r\n\r\n", "HTTP/1.1 404 NOT FOUND", "" },
        { "DELETE", "DELETE /static/a HTTP/1.1\r\n\r\n", "HTTP/1.1 501 NOT IMPLEMENTED", "" },
        { "HEAD", "HEAD /static/a HTTP/1.1\r\n\r\n", "HTTP/1.1 501 NOT IMPLEMENTED", "" },
        { "POST on GET", "POST /static/a HTTP/1.1\r\n\r\n", "HTTP/1.1 405 METHOD NOT ALLOWED", "" },
        { "GET on POST", "GET /post HTTP/1.1\r\n\r\n", "HTTP/1.1 405 METHOD NOT ALLOWED", "" },
        { "POST served", "POST /post HTTP/1.1\r\n\r\n", "HTTP/1.1 202 ACCEPTED", "" },
        { "two blanks", "GET  /static/a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 BAD REQUEST", "" },
        { "cut header block", "GET /static/a HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 400 BAD REQUEST", "" },
        { "4097 bytes", "GET /" + QByteArray(4092, 'a'), "HTTP/1.1 413 REQUEST ENTITY TOO LARGE", "" },
        { "path lower-cased", "GET /EMPTY HTTP/1.1\r\n\r\n", "HTTP/1.1 204 NO CONTENT", "" },
        { "not modified", "GET /same HTTP/1.1\r\n\r\n", "HTTP/1.1 304 NOT MODIFIED", "" },
        { "no allowed requester", "GET /requester HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n\r\n",
          "HTTP/1.1 404 NOT FOUND", "" },
        { "site not validated", "GET /validated HTTP/1.1\r\nOrigin: https://site.test\r\n\r\n",
          "HTTP/1.1 403 FORBIDDEN", "{\"error\":\"NOT_AUTHORIZED\"}" },
        { "asynchronous", "GET /later HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "later" },
        { "device", "GET /device HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", QByteArray(70000, 'd') },
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = exchange(port, c.request);
        EXPECT_TRUE(answer.head.startsWith(c.statusLine + "\r\n")) << answer.head.constData();
        EXPECT_EQ(answer.body, c.body);
        EXPECT_TRUE(answer.contains("Server: VelmarClient-LocalHost"));
        EXPECT_TRUE(answer.contains("Connection: close"));
        EXPECT_TRUE(answer.contains("Cache-Control: no-cache"));
        EXPECT_TRUE(answer.contains("Content-Type: text/plain"));
        EXPECT_TRUE(answer.hasHeader("Date"));
        EXPECT_FALSE(answer.hasHeader("Access-Control-Allow-Origin"));
        const bool withoutBody = c.statusLine.contains(" 204 ") || c.statusLine.contains(" 304 ");
        EXPECT_EQ(answer.hasHeader("Content-Length"), !withoutBody);
        if (!withoutBody)
            EXPECT_TRUE(answer.contains("Content-Length: " + QByteArray::number(c.body.size())));
    }
}

TEST(localhost_server, HandlersOnTheServerThreadAnswerToo)
{
    RunningServer server(false);
    const Answer answer = exchange(listeningPort(), "GET /static/b HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answer.head.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(answer.body, "hello");
    EXPECT_EQ(exchange(listeningPort(), "GET /later HTTP/1.1\r\n\r\n").body, "later");
}

// A connection that never sends a byte would hold its handler and thread for ever: each gets 408
// after ten seconds, and no more than 64 handlers (threads) run at once: a request behind 64 silent
// connections waits for a free handler, so a 408 is already out when it is answered.
TEST(localhost_server, SilentClientsGetRequestTimeoutAndCannotExhaustThreads)
{
    RunningServer server;
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), listeningPort());
        ASSERT_TRUE(silent.back()->waitForConnected(5000));
    }
    // Answered only once a silent connection's ten seconds are over: wait well past them.
    const Answer answer = exchange(listeningPort(), "GET /static/c HTTP/1.1\r\n\r\n", 30000);
    EXPECT_TRUE(answer.head.startsWith("HTTP/1.1 200 OK\r\n"));
    int alreadyAnswered = 0;
    for (auto& socket : silent)
        alreadyAnswered += socket->waitForReadyRead(0) ? 1 : 0;
    EXPECT_GE(alreadyAnswered, 1);
    for (auto& socket : silent) {
        QByteArray all;
        while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(20000))
            all += socket->readAll();
        all += socket->readAll();
        EXPECT_TRUE(all.startsWith("HTTP/1.1 408 REQUEST TIMEOUT\r\n")) << all.constData();
    }
}

// Holds a port of the series (it stays held when another program already holds it).
std::unique_ptr<QTcpServer> hold(quint16 port)
{
    auto holder = std::make_unique<QTcpServer>();
    holder->listen(QHostAddress(QHostAddress::LocalHost), port);
    return holder;
}

TEST(localhost_server, ListensOnTheNextFreePortOfTheSeriesOnLoopbackOnly)
{
    const auto first = hold(kBasePort);
    {
        RunningServer server;
        EXPECT_EQ(listeningPort(), kBasePort + 1000);
        EXPECT_EQ(server.address(), QHostAddress(QHostAddress::LocalHost));
        EXPECT_NE(findService(QStringLiteral("/static/x")), nullptr);
    }
    EXPECT_EQ(listeningPort(), 0);
    EXPECT_EQ(findService(QStringLiteral("/static/x")), nullptr);
}

TEST(localhost_server, NoFreePortLeavesNothingServed)
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(hold(quint16(kBasePort + i * 1000)));
    RunningServer server;
    EXPECT_EQ(listeningPort(), 0);
    EXPECT_EQ(findService(QStringLiteral("/static/x")), nullptr);
    EXPECT_EQ(server.released(), 1);
}

TEST(localhost_server, VersionsFromOnePointOneOn)
{
    const std::pair<const char*, bool> cases[] = {
        { "HTTP/1.1", true }, { "HTTP/1.10", true }, { "HTTP/2.0", true }, { "FOO/1.1", true },
        { "HTTP/1.0", false }, { "HTTP/1", false }, { "HTTP/1.1.1", false }, { "HTTP/a.1", false },
        { "HTTP/1.1/x", false }, { "", false }, { "HTTP/0.9", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isVersionSupported(QString::fromLatin1(c.first)), c.second) << c.first;
}

TEST(localhost_server, HeaderLinesKeepTheLastValueUnderALowerCaseName)
{
    RequestInfo request;
    parseHeaderLine(QStringLiteral("Origin: http://a.test:80 "), request);
    parseHeaderLine(QStringLiteral("ORIGIN:http://b.test"), request);
    parseHeaderLine(QStringLiteral(" No Colon Here "), request);
    EXPECT_EQ(request.header(QStringLiteral("Origin")), QStringLiteral("http://b.test"));
    EXPECT_EQ(request.headers.value(QStringLiteral("no colon here")), QStringLiteral("No Colon Here"));
    EXPECT_EQ(request.headers.size(), 2);
    EXPECT_EQ(reasonPhraseFor(416), QStringLiteral("UNKNOWN"));
}

} // namespace
