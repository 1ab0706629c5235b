// The local HTTP server on loopback, driven by raw requests from a client socket: parse limits,
// routing, statuses, the answer's headers, and the port series.

#include "LocalHost/HttpRequestParser.h"
#include "LocalHost/ILocalHostConfig.h"
#include "LocalHost/IService.h"
#include "LocalHost/LocalHostServer.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/ITelemetryEventListener.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
    ~TestConfig() override { destroyServices(); }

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

    // Counted on the server's thread, read on the test's.
    std::atomic<int> released {0};

private:
    void registerService(const QString& pattern, IService* service) { m_routes.push_back({ pattern, service }); }

    // Once the connections' threads, which call the services, have ended (RunningServer): an end
    // that ThreadSanitizer does not see (cmake/TsanSuppressions.cpp names this function).
    void destroyServices()
    {
        for (const auto& route : m_routes)
            delete route.second;
        m_routes.clear();
    }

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
        validated->m_needsRequester = true;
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

// A server on a thread of its own, as the process-wide start makes it, but stoppable. As there, it
// is made and moved before its thread starts: the start, not only Qt's event queue, then orders
// its construction before the thread's first use of it.
class RunningServer {
public:
    explicit RunningServer(bool threadPerConnection = true)
        : m_config(QSharedPointer<TestConfig>::create(threadPerConnection))
    {
        m_server = new LocalHostServer(m_config.data(), m_config);
        m_server->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(m_server, "startListenForConnection", Qt::BlockingQueuedConnection);
        m_threadsServing = VelmarTest::processThreads();
    }
    ~RunningServer()
    {
        // A connection's thread ends on its own after the answer has gone out: none is left to meet
        // the end of the process.
        connectionThreadsEnded();
        QMetaObject::invokeMethod(m_server, "stopListenForConnection", Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(m_server, "deleteLater", Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QHostAddress address() const { return m_server->serverAddress(); }
    LocalHostServer* server() const { return m_server; }
    int released() const { return m_config->released; }
    // The threads of connections, which the server starts one per connection.
    int connectionThreads() const { return VelmarTest::processThreads() - m_threadsServing; }
    // Waits until no connection's thread runs; false when one still does after 20 s, past the
    // server's own ten seconds for a silent connection.
    bool connectionThreadsEnded() const
    {
        QDeadlineTimer limit(20000);
        while (connectionThreads() > 0 && !limit.hasExpired())
            QThread::msleep(10);
        return connectionThreads() <= 0;
    }

private:
    QSharedPointer<TestConfig> m_config;
    QThread m_thread;
    LocalHostServer* m_server = nullptr;
    int m_threadsServing = 0;
};

struct Answer {
    QByteArray head;
    QByteArray body;
    bool contains(const QByteArray& line) const { return head.contains("\r\n" + line + "\r\n"); }
    bool hasHeader(const QByteArray& name) const { return head.contains("\r\n" + name + ": "); }
};

// A request names the server in "Host" as a client on this machine does; a request that names no
// host gets "Host: 127.0.0.1:<port>" after its first line.
QByteArray withHost(const QByteArray& request, quint16 port)
{
    const int lineEnd = request.indexOf("\r\n");
    if (lineEnd < 0 || request.toLower().contains("\nhost:"))
        return request;
    return request.left(lineEnd + 2) + "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + request.mid(lineEnd + 2);
}

// Sends the bytes in one write and reads until the server closes.
Answer exchange(quint16 port, const QByteArray& request, int waitMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    EXPECT_TRUE(socket.waitForConnected(5000));
    socket.write(withHost(request, port));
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

// A plain POSIX client for a forked child, where Qt's objects are not to be used: one request, the
// whole answer.
std::string rawExchange(quint16 port, const std::string& request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && send(fd, request.data(), request.size(), 0) == ssize_t(request.size())) {
        char buffer[4096];
        for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, size_t(got));
    }
    close(fd);
    return answer;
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
        { "served", "GET /static/a HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "hello" },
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
        { "site not allowed", "GET /validated HTTP/1.1\r\nOrigin: https://site.test\r\n\r\n",
          "HTTP/1.1 404 NOT FOUND", "" },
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

// The "Date" header in English whatever the language, the day of the month without a leading zero.
TEST(localhost_server, DateHeaderIsTheUtcTimeInEnglish)
{
    const struct {
        QDateTime utc;
        QByteArray line;
    } cases[] = {
        { QDateTime::fromSecsSinceEpoch(0, Qt::UTC), "Date: Thu, 1 Jan 1970 00:00:00 GMT" },
        { QDateTime(QDate(2024, 2, 29), QTime(13, 5, 9), Qt::UTC), "Date: Thu, 29 Feb 2024 13:05:09 GMT" },
        { QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC), "Date: Sun, 31 Dec 2023 23:59:59 GMT" },
        { QDateTime(QDate(2026, 6, 8), QTime(7, 0, 0), Qt::UTC), "Date: Mon, 8 Jun 2026 07:00:00 GMT" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.constData());
        ResponseInfo response;
        response.status = 200;
        EXPECT_TRUE(responseHead(response, QString(), c.utc).contains("\r\n" + c.line + "\r\n"));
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

// Each connection's thread ends with its connection, however the client leaves: after an answer,
// with the request cut off by a reset, or without a byte sent. A handler may end before the server
// thread is done with it; a thread left behind would show here.
TEST(localhost_server, EveryConnectionsThreadEndsWithIt)
{
    RunningServer server;
    const quint16 port = listeningPort();
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(exchange(port, "GET /static/a HTTP/1.1\r\n\r\n").head.startsWith("HTTP/1.1 200 OK\r\n"));
        QTcpSocket reset;
        reset.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        ASSERT_TRUE(reset.waitForConnected(5000));
        reset.write("GET /static/a HTTP/1.1\r\n");
        reset.waitForBytesWritten(5000);
        reset.abort();
        QTcpSocket silent;
        silent.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        ASSERT_TRUE(silent.waitForConnected(5000));
        silent.disconnectFromHost();
    }
    // Answered after the server took every connection above, and so started their threads.
    EXPECT_TRUE(exchange(port, "GET /static/a HTTP/1.1\r\n\r\n").head.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(server.connectionThreadsEnded()) << server.connectionThreads() << " still run";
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

// The server's start and stop rows: "STRT <port> <success>" and "STOP".
class ServerRows : public ITelemetryEventListener {
public:
    ServerRows() { GetTelemetryInterface()->addEventListener(this); }
    ~ServerRows() override { GetTelemetryInterface()->removeEventListener(this); }
    void onTelemetryEvent(std::uint64_t, const char* module, const char* group, const char* name,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes) override
    {
        if (std::string(module) != "LHST" || std::string(group) != "SRVR")
            return;
        std::string row = name;
        for (const char* attribute : { "port", "succ" }) {
            const auto found = attributes.find(attribute);
            if (found == attributes.end())
                continue;
            const std::uint8_t* value = found->second + VelmarTelemetry::TelemetryEvent::kRecordHeaderSize;
            row += " " + std::to_string(value[0] | (value[1] << 8) | (value[2] << 16) | (std::uint32_t(value[3]) << 24));
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_rows.push_back(row);
    }
    std::vector<std::string> rows()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_rows;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_rows;
};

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
    ServerRows rows;
    {
        RunningServer server;
        EXPECT_EQ(listeningPort(), kBasePort + 1000);
        EXPECT_EQ(server.address(), QHostAddress(QHostAddress::LocalHost));
        EXPECT_NE(findService(QStringLiteral("/static/x")), nullptr);
    }
    EXPECT_EQ(listeningPort(), 0);
    EXPECT_EQ(findService(QStringLiteral("/static/x")), nullptr);
    EXPECT_EQ(rows.rows(), (std::vector<std::string> { "STRT 3219 0", "STRT 4219 1", "STOP" }));
}

TEST(localhost_server, NoFreePortLeavesNothingServed)
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(hold(quint16(kBasePort + i * 1000)));
    ServerRows rows;
    RunningServer server;
    EXPECT_EQ(listeningPort(), 0);
    EXPECT_EQ(rows.rows(), (std::vector<std::string> { "STRT 3219 0", "STRT 4219 0", "STRT 5219 0", "STRT 6219 0",
                                                       "STRT 7219 0" }));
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
    EXPECT_EQ(reasonPhraseFor(416), QStringLiteral("REQUESTED RANGE NOT SATISFIABLE"));
    EXPECT_EQ(reasonPhraseFor(418), QStringLiteral("UNKNOWN"));
}

// Any program and any browser page on the machine reaches the loopback port: only the program's
// own account (or the administrator) is served, only under the loopback host name, and the
// services that waive the requesting-site check serve no other site's page. Each refusal is a 404,
// and a good request is answered after it.
TEST(localhost_server, RequestsFromOtherNamesSitesAndAccountsAreRefused)
{
    RunningServer server;
    const quint16 port = listeningPort();
    const QByteArray portText = QByteArray::number(port);
    const std::pair<const char*, QByteArray> refused[] = {
        { "rebound name", "GET /static/a HTTP/1.1\r\nHost: evil.example:" + portText + "\r\n\r\n" },
        { "no port", "GET /static/a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" },
        { "other port", "GET /static/a HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n" },
        { "foreign page", "GET /static/a HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n" },
        { "page on another port", "GET /static/a HTTP/1.1\r\nOrigin: http://127.0.0.1:1\r\n\r\n" },
        { "https page", "GET /static/a HTTP/1.1\r\nOrigin: https://127.0.0.1:" + portText + "\r\n\r\n" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first);
        EXPECT_TRUE(exchange(port, c.second).head.startsWith("HTTP/1.1 404 NOT FOUND\r\n"));
        EXPECT_TRUE(exchange(port, "GET /static/a HTTP/1.1\r\n\r\n").head.startsWith("HTTP/1.1 200 OK\r\n"));
    }
    const QByteArray served[] = {
        "GET /static/a HTTP/1.1\r\nHost: LOCALHOST:" + portText + "\r\n\r\n",
        "GET /static/a HTTP/1.1\r\nOrigin: http://127.0.0.1:" + portText + "\r\n\r\n",
        "GET /static/a HTTP/1.1\r\nOrigin: http://localhost:" + portText + "\r\n\r\n",
    };
    for (const QByteArray& request : served)
        EXPECT_TRUE(exchange(port, request).head.startsWith("HTTP/1.1 200 OK\r\n")) << request.constData();

    // Another account's program: the answer it reads is the child's exit code.
    const std::string request = "GET /static/a HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    const int status = VelmarTest::runAsNobody([&request, port]() -> int {
        const std::string answer = rawExchange(port, request);
        if (answer.rfind("HTTP/1.1 404 NOT FOUND\r\n", 0) == 0)
            return 0;
        return answer.rfind("HTTP/1.1 200", 0) == 0 ? 2 : 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(exchange(port, "GET /static/a HTTP/1.1\r\n\r\n").head.startsWith("HTTP/1.1 200 OK\r\n"));
}

// A descriptor handed over by its number: a closed one is refused, and the server answers on.
TEST(localhost_server, AClosedDescriptorIsRefusedAndTheServerAnswersOn)
{
    RunningServer server;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    close(ends[1]);
    ASSERT_TRUE(QMetaObject::invokeMethod(server.server(), "onNewConnectionPendingManual",
                                          Qt::BlockingQueuedConnection, Q_ARG(int, ends[0])));
    EXPECT_TRUE(exchange(listeningPort(), "GET /static/a HTTP/1.1\r\n\r\n").head.startsWith("HTTP/1.1 200 OK\r\n"));
}

} // namespace
