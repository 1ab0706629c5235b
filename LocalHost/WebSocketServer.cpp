#include "LocalHost/WebSocketServer.h"

#include "LocalHost/LocalHostServer.h"
#include "LocalHost/LoopbackPeer.h"

#include "oslayer/JsonText.h"
#include "services/log/Logger.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

#include <atomic>

namespace Velmar {
namespace LocalHost {

namespace {

constexpr int kPortAttempts = 5;
constexpr int kPortStep = 1000;

// Read by the page services from the HTTP handlers' threads.
std::atomic<quint16> listeningWebSocketPort { 0 };

} // namespace

WebSocketServer::WebSocketServer(IWebSocketServerConfig* config, QSharedPointer<IWebSocketServerConfig> sharedConfig,
                                 QObject* parent)
    : QWebSocketServer(config->name(), QWebSocketServer::SslMode(config->enabled()), parent),
      m_config(config),
      m_sharedConfig(std::move(sharedConfig))
{
    connect(this, &QWebSocketServer::newConnection, this, &WebSocketServer::onNewConnectionPending);
    connect(this, &WebSocketServer::clientConnected, m_config, &IWebSocketServerConfig::onClientConnected);
    // Asked during the handshake, on this thread, before the connection is accepted.
    connect(this, &QWebSocketServer::originAuthenticationRequired, this,
            &WebSocketServer::onOriginAuthenticationRequired, Qt::DirectConnection);
}

WebSocketServer::~WebSocketServer()
{
    stopListenForConnection();
}

quint16 WebSocketServer::port()
{
    return m_port;
}

void WebSocketServer::startListenForConnection()
{
    if (m_config->enabled() == 0)
        return;
    const quint16 base = m_config->port();
    for (int i = 0; i < kPortAttempts; ++i) {
        const quint16 candidate = quint16(base + i * kPortStep);
        if (listen(QHostAddress(QHostAddress::LocalHost), candidate)) {
            m_port = candidate;
            listeningWebSocketPort = candidate;
            return;
        }
    }
}

void WebSocketServer::stopListenForConnection()
{
    if (m_port != 0)
        listeningWebSocketPort = 0;
    m_port = 0;
    close();
}

void WebSocketServer::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator)
{
    // A page of any site may open a WebSocket to the loopback address; only the program's own page
    // (or a client that is not a browser page) may drive the program.
    authenticator->setAllowed(
        Sdk::LocalHost::isLocalPageOrigin(authenticator->origin(), Sdk::LocalHost::listeningPort()));
}

void WebSocketServer::onNewConnectionPending()
{
    while (QWebSocket* socket = nextPendingConnection()) {
        if (!Sdk::LocalHost::isPeerAccountAllowed(socket->peerAddress(), socket->peerPort(), socket->localAddress(),
                                                  socket->localPort())) {
            LOG_WARNING << "WebSocket client of another account refused: " << socket->peerPort();
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
        auto* handler = new WebSocketConnectionHandler(m_config, m_sharedConfig, socket);
        connect(socket, &QWebSocket::disconnected, handler, &QObject::deleteLater);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        emit clientConnected();
    }
}

WebSocketConnectionHandler::WebSocketConnectionHandler(IWebSocketServerConfig* config,
                                                       QSharedPointer<IWebSocketServerConfig> sharedConfig,
                                                       QWebSocket* socket, QObject* parent)
    : QObject(parent), m_config(config), m_sharedConfig(std::move(sharedConfig)), m_socket(socket)
{
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &WebSocketConnectionHandler::onSocketErrors);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &WebSocketConnectionHandler::onTextMessageReceived);
    connect(m_config, &IWebSocketServerConfig::newPushMessageAvailable, this,
            &WebSocketConnectionHandler::onNewPushMessageAvailable, Qt::QueuedConnection);
    connect(this, &WebSocketConnectionHandler::pushMessageReceived, m_config,
            &IWebSocketServerConfig::onPushMessageReceived, Qt::QueuedConnection);
}

WebSocketConnectionHandler::~WebSocketConnectionHandler()
{
    disconnect(m_config, nullptr, this, nullptr);
}

void WebSocketConnectionHandler::onSocketErrors()
{
    LOG_ERROR << QStringLiteral("Socket Error (from %1:%2) -- %3")
                     .arg(m_socket->peerAddress().toString())
                     .arg(m_socket->peerPort())
                     .arg(m_socket->errorString());
    m_socket->disconnect();
    // The detach also removed the clean-up connections: socket and handler go now.
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    deleteLater();
}

void WebSocketConnectionHandler::onTextMessageReceived(const QString& text)
{
    const QJsonDocument document = oslayer::ParseJsonText(text.toUtf8());
    if (document.isEmpty() || !document.isObject())
        return;
    emit pushMessageReceived(document.object());
}

void WebSocketConnectionHandler::onNewPushMessageAvailable(const QJsonObject& message)
{
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Indented)));
}

void startWebSocketServer(IWebSocketServerConfig* config)
{
    static QThread* serverThread = nullptr;
    static WebSocketServer* server = nullptr;
    if (serverThread || server) {
        delete config;
        return;
    }
    const QSharedPointer<IWebSocketServerConfig> shared(config);
    serverThread = new QThread;
    serverThread->setObjectName(QStringLiteral("WebSocketServer Thread"));
    server = new WebSocketServer(config, shared);
    server->moveToThread(serverThread);
    serverThread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(server, "startListenForConnection", Qt::BlockingQueuedConnection);
}

quint16 webSocketServerPort()
{
    return listeningWebSocketPort;
}

} // namespace LocalHost
} // namespace Velmar
