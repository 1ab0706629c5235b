#pragma once
// The service's end of the escalation pipe: creates the pipe with the access rules of the
// restricted access mode, accepts connections, checks the calling process of a connection before
// serving it, hands every request to a virtual operation and writes the reply back.
//
// A request may arrive in pieces: the bytes of a connection are collected until they decode to a
// text that ends in its NUL. A connection that sends more than kMaxRequestBytes before that is
// closed unserved; one that does not complete its request in time has it dropped and is closed.
//
// Trust belongs to a connection: the process at its other end (read when it was accepted, with a
// handle on that very process) is validated before the connection's first request, again after
// any other connection arrived, and a process that has ended is never served.

#include "oslayer/PipeServer.h"

#include <QHash>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>

class QTimer;

namespace Velmar {
namespace Escalation {

class IPCServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxRequestBytes = 1 << 20;
    static constexpr int kRequestCompletionTimeoutMs = 30000;

    // Creates the pipe and listens on it.
    explicit IPCServer(QObject* parent = nullptr);
    // No pipe: connections arrive through addPendingConnection only. Running from the start.
    IPCServer(bool, QObject* parent = nullptr);
    ~IPCServer() override;

    // Serves an already connected socket.
    void addPendingConnection(int socketDescriptor);

    // The pipe's first instance, root's, with the access rules of the restricted access mode.
    // Logs and returns an invalid handle on failure.
    static oslayer::PipeServerHandle createEscalationPipe();

    // Test seam: how long a connection may take to complete its request.
    static void setRequestCompletionTimeoutMs(int milliseconds);

signals:
    void clientValidationFailed();
    void newDataProcessed();

public slots:
    void newConnectionEstablished();
    void newDataAvailable();
    void connectionDisconnected();

protected:
    // True lets the connection's requests through; false rejects it with `reply`.
    virtual bool validatePipeClient(unsigned int pid, QString& reply) = 0;
    virtual QString processMessage(QString message) = 0;

    void sendResponse(const QString& reply, QLocalSocket* socket);
    // The process behind the connection whose request is being validated or processed.
    const oslayer::PipePeer& currentPeer() const { return mCurrentPeer; }

    bool mRunning = false;

private:
    struct Connection {
        QByteArray received;
        oslayer::PipePeer peer;
        bool validated = false;
        QTimer* deadline = nullptr;
    };

    void track(QLocalSocket* socket);
    void dropIncompleteRequest(QLocalSocket* socket);

    QLocalServer* mLocalServer = nullptr;
    QList<QLocalSocket*> mAdoptedSockets;
    QHash<QLocalSocket*, Connection> mConnections;
    oslayer::PipePeer mCurrentPeer;

    static int sRequestCompletionTimeoutMs;
};

} // namespace Escalation
} // namespace Velmar
