#pragma once
// The caller's end of the escalation pipe: one local socket, one request at a time, sent and
// answered synchronously on the calling thread. Only a pipe whose server runs as root is spoken
// to: any other holder of the name is a failed connection.

#include <QLocalSocket>
#include <QObject>
#include <QString>

namespace Velmar {
namespace Escalation {

class IPCClient : public QObject {
    Q_OBJECT

public:
    explicit IPCClient(QObject* parent = nullptr);
    ~IPCClient() override;

public slots:
    // The reply text; the busy reply (EscalationProtocol.h) when the service refused the
    // connection as busy; empty when the service could not be reached or did not answer.
    QString sendMessage(QString message);
    void socket_connected();
    void socket_disconnected();
    void socket_readReady();
    void socket_error(QLocalSocket::LocalSocketError error);

private:
    // False with `refusal` holding the busy reply when the service refused the connection as busy.
    bool connectToService(QString& refusal);
    // Whether the service has closed its end of the connection.
    bool peerHasClosed() const;

    QLocalSocket* mSocket;
    QString mLastMessage;
    QString mLastResponse;
};

} // namespace Escalation
} // namespace Velmar
