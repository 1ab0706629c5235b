#pragma once
// The local WebSocket server through which the installer page and the elevated copy reach the
// program, one per process, on 127.0.0.1.

#include "LocalHost/IWebSocketServerConfig.h"

#include <QJsonObject>
#include <QSharedPointer>
#include <QWebSocketServer>

class QWebSocket;
class QWebSocketCorsAuthenticator;

namespace Velmar {
namespace LocalHost {

// A client's message may hold this many bytes; a larger one closes the connection (1009).
constexpr qint64 kMaxMessageBytes = 1024 * 1024;

// Listens on 127.0.0.1 at the first free port of the configuration's series and gives every
// client a connection handler of its own. Only the program's own account or an elevated copy may
// connect, and a browser page only when the local HTTP server served it.
class WebSocketServer : public QWebSocketServer {
    Q_OBJECT
public:
    // `config` is shared with `sharedConfig`, which keeps it alive.
    WebSocketServer(IWebSocketServerConfig* config, QSharedPointer<IWebSocketServerConfig> sharedConfig,
                    QObject* parent = nullptr);
    ~WebSocketServer() override;

    virtual quint16 port();

signals:
    void clientConnected();

public slots:
    void startListenForConnection();
    void stopListenForConnection();
    void onNewConnectionPending();

private:
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator);

    IWebSocketServerConfig* m_config;
    QSharedPointer<IWebSocketServerConfig> m_sharedConfig;
    quint16 m_port = 0;
};

// One client of the WebSocket server: JSON objects in both directions.
class WebSocketConnectionHandler : public QObject {
    Q_OBJECT
public:
    // Does not take the socket; the server deletes both when the client goes.
    WebSocketConnectionHandler(IWebSocketServerConfig* config, QSharedPointer<IWebSocketServerConfig> sharedConfig,
                               QWebSocket* socket, QObject* parent = nullptr);
    ~WebSocketConnectionHandler() override;

signals:
    void pushMessageReceived(QJsonObject message);

public slots:
    void onSocketErrors();
    void onTextMessageReceived(const QString& text);
    void onNewPushMessageAvailable(const QJsonObject& message);

private:
    IWebSocketServerConfig* m_config;
    QSharedPointer<IWebSocketServerConfig> m_sharedConfig;
    QWebSocket* m_socket;
};

// Once per process creates the server on a thread of its own and starts it, returning when the
// listen attempts are over; takes `config` into shared ownership. A later call starts nothing and
// releases the configuration it was given.
void startWebSocketServer(IWebSocketServerConfig* config);

// The server's listening port; 0 when there is no server or it does not listen.
quint16 webSocketServerPort();

} // namespace LocalHost
} // namespace Velmar
