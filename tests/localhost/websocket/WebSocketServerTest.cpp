// The local WebSocket server on loopback with real clients: QWebSocket, and raw frames from a
// plain socket where a client must break the protocol or run as another account.

#include "LocalHost/WebSocketServer.h"

#include "helpers/ChildProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace Velmar::LocalHost;

namespace {

constexpr quint16 kBasePort = 3229;

class TestConfig : public IWebSocketServerConfig {
public:
    quint16 port() override { return kBasePort; }
    QString name() override { return QStringLiteral("test"); }
    int enabled() override { return m_enabled; }
    void onClientConnected() override { ++connected; }
    void onPushMessageReceived(QJsonObject message) override { received.push_back(message); }

    int m_enabled = 1;
    int connected = 0;
    std::vector<QJsonObject> received;
};

// A server on a thread of its own, as the process-wide start makes it, but stoppable. As there, it
// is made and moved before its thread starts: the start, not only Qt's event queue, then orders
// its construction before the thread's first use of it.
class RunningServer {
public:
    explicit RunningServer(int enabled = 1) : m_config(QSharedPointer<TestConfig>::create())
    {
        m_config->m_enabled = enabled;
        m_server = new WebSocketServer(m_config.data(), m_config);
        m_server->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(m_server, "startListenForConnection", Qt::BlockingQueuedConnection);
    }
    ~RunningServer()
    {
        QMetaObject::invokeMethod(m_server, "deleteLater", Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    TestConfig& config() { return *m_config; }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(webSocketServerPort())); }

private:
    QSharedPointer<TestConfig> m_config;
    QThread m_thread;
    WebSocketServer* m_server = nullptr;
};

std::unique_ptr<QTcpServer> hold(quint16 port)
{
    auto holder = std::make_unique<QTcpServer>();
    holder->listen(QHostAddress(QHostAddress::LocalHost), port);
    return holder;
}

struct Client {
    explicit Client(const QUrl& url, const QString& origin = QString()) : socket(origin)
    {
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy closed(&socket, &QWebSocket::disconnected);
        socket.open(url);
        // A refused handshake ends in a disconnect.
        QElapsedTimer clock;
        clock.start();
        while (connected.isEmpty() && closed.isEmpty() && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        opened = !connected.isEmpty();
    }
    QWebSocket socket;
    bool opened = false;
};

// Waits (in the event loop) until the condition holds, at most five seconds.
template <typename Condition>
bool waitFor(Condition condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return condition();
}

TEST(localhost_websocket, ListensOnTheNextFreePortOfTheSeries)
{
    {
        const auto first = hold(kBasePort);
        RunningServer server;
        EXPECT_EQ(webSocketServerPort(), kBasePort + 1000);
    }
    EXPECT_EQ(webSocketServerPort(), 0);
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(hold(quint16(kBasePort + i * 1000)));
    RunningServer full;
    EXPECT_EQ(webSocketServerPort(), 0);
}

TEST(localhost_websocket, DisabledServerDoesNotListen)
{
    RunningServer server(0);
    EXPECT_EQ(webSocketServerPort(), 0);
}

// Only JSON objects reach the configuration, in the order sent.
TEST(localhost_websocket, OnlyJsonObjectsReachTheConfiguration)
{
    RunningServer server;
    Client client(server.url());
    ASSERT_TRUE(client.opened);
    for (const char* text : { "[1,2]", "not json", "", "\"text\"", "{}", "{\"type\":\"last\"}" })
        client.socket.sendTextMessage(QString::fromLatin1(text));
    ASSERT_TRUE(waitFor([&] { return server.config().received.size() >= 2; }));
    ASSERT_EQ(server.config().received.size(), 2u);
    EXPECT_TRUE(server.config().received[0].isEmpty());
    EXPECT_EQ(server.config().received[1].value(QStringLiteral("type")).toString(), QStringLiteral("last"));
    EXPECT_EQ(server.config().connected, 1);
}

TEST(localhost_websocket, OnePushReachesEveryClientAsTheSameText)
{
    RunningServer server;
    Client first(server.url());
    Client second(server.url());
    ASSERT_TRUE(first.opened && second.opened);
    ASSERT_TRUE(waitFor([&] { return server.config().connected == 2; }));
    QSignalSpy firstText(&first.socket, &QWebSocket::textMessageReceived);
    QSignalSpy secondText(&second.socket, &QWebSocket::textMessageReceived);
    const QJsonObject message { { QStringLiteral("type"), QStringLiteral("ui-state") } };
    emit server.config().newPushMessageAvailable(message);
    ASSERT_TRUE(waitFor([&] { return firstText.size() == 1 && secondText.size() == 1; }));
    const QString expected = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Indented));
    EXPECT_EQ(firstText.at(0).at(0).toString(), expected);
    EXPECT_EQ(secondText.at(0).at(0).toString(), expected);
}

TEST(localhost_websocket, AnOversizedMessageClosesWithTooMuchData)
{
    RunningServer server;
    Client client(server.url());
    ASSERT_TRUE(client.opened);
    QSignalSpy closed(&client.socket, &QWebSocket::disconnected);
    client.socket.sendTextMessage(QString(int(kMaxMessageBytes) + 1, QLatin1Char('a')));
    ASSERT_TRUE(waitFor([&] { return closed.size() == 1; }));
    EXPECT_EQ(client.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_TRUE(server.config().received.empty());
    Client next(server.url());
    EXPECT_TRUE(next.opened);
}

// A blocking client on plain sockets, bounded to five seconds a read: the handshake, then `frame`,
// then everything until the server closes.
std::string rawSession(quint16 port, const std::string& frame)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    timeval limit { 5, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && send(fd, handshake.data(), handshake.size(), 0) == ssize_t(handshake.size())) {
        char buffer[4096];
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, size_t(got));
        }
        if (!frame.empty())
            send(fd, frame.data(), frame.size(), 0);
        for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, size_t(got));
    }
    close(fd);
    return answer;
}

// The close code of the first close frame after the handshake, or -1.
int closeCode(const std::string& session)
{
    const size_t body = session.find("\r\n\r\n");
    if (body == std::string::npos || session.compare(0, 12, "HTTP/1.1 101") != 0)
        return -1;
    const size_t frame = session.find('\x88', body + 4);
    if (frame == std::string::npos || session.size() < frame + 4)
        return -1;
    return (static_cast<unsigned char>(session[frame + 2]) << 8) | static_cast<unsigned char>(session[frame + 3]);
}

TEST(localhost_websocket, MalformedFramesCloseWithProtocolError)
{
    RunningServer server;
    const std::pair<const char*, std::string> cases[] = {
        // A continuation with nothing to continue.
        { "lone continuation", std::string("\x80\x82\x01\x02\x03\x04\x7a\x7f", 8) },
        // A control frame may not be fragmented.
        { "fragmented ping", std::string("\x09\x80\x01\x02\x03\x04", 6) },
        // Opcode 3 is reserved.
        { "reserved opcode", std::string("\x83\x80\x01\x02\x03\x04", 6) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(closeCode(rawSession(webSocketServerPort(), c.second)), 1002);
    }
    EXPECT_TRUE(server.config().received.empty());
    EXPECT_TRUE(Client(server.url()).opened);
}

// A page of another site may open a WebSocket to the loopback address; it is refused during the
// handshake. A client without an origin (not a browser page) is served.
TEST(localhost_websocket, ForeignPagesAreRefused)
{
    RunningServer server;
    Client foreign(server.url(), QStringLiteral("http://evil.example"));
    EXPECT_FALSE(foreign.opened);
    Client rebound(server.url(), QStringLiteral("http://127.0.0.1:%1").arg(webSocketServerPort()));
    EXPECT_FALSE(rebound.opened);
    Client plain(server.url());
    EXPECT_TRUE(plain.opened);
    EXPECT_TRUE(waitFor([&] { return server.config().connected == 1; }));
}

TEST(localhost_websocket, ClientsOfAnotherAccountAreRefused)
{
    RunningServer server;
    const quint16 port = webSocketServerPort();
    const std::string masked("\x81\x82\x01\x02\x03\x04\x7a\x7f", 8); // "{}" masked
    // The child's exit status: 0 for a policy-violation close, 1 for anything else.
    const int status =
        VelmarTest::runAsNobody([port, &masked] { return closeCode(rawSession(port, masked)) == 1008 ? 0 : 1; });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(server.config().received.empty());
    EXPECT_EQ(server.config().connected, 0);
    Client own(server.url());
    EXPECT_TRUE(own.opened);
}

} // namespace
