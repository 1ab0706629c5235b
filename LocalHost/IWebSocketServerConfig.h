#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtGlobal>

namespace Velmar {
namespace LocalHost {

// What a program supplies to the local WebSocket server: its ports and its message handling.
class IWebSocketServerConfig : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The first port of the listen series.
    virtual quint16 port() = 0;
    // The server name the WebSocket server announces.
    virtual QString name() = 0;
    // 0: the server does not listen. Otherwise the security mode: 1 plain WebSocket.
    virtual int enabled() = 0;

public slots:
    virtual void onClientConnected() {}
    virtual void onPushMessageReceived(QJsonObject) {}

signals:
    // Sends the object to every connected client.
    void newPushMessageAvailable(QJsonObject message);
};

} // namespace LocalHost
} // namespace Velmar
