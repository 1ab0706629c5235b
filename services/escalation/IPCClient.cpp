#include "services/escalation/IPCClient.h"

#include "services/escalation/CommandError.h"
#include "services/escalation/EscalationProtocol.h"
#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/PipeServer.h"
#include "oslayer/Pipes.h"
#include "oslayer/ProcessImage.h"
#include "oslayer/WinError.h"

#include <QElapsedTimer>

#include <poll.h>

namespace Velmar {
namespace Escalation {

namespace {

QLocalSocket::LocalSocketError socketErrorFor(oslayer::DWORD error)
{
    switch (error) {
    case oslayer::ERROR_FILE_NOT_FOUND:
    case oslayer::ERROR_PATH_NOT_FOUND:
        return QLocalSocket::ServerNotFoundError;
    case oslayer::ERROR_ACCESS_DENIED:
        return QLocalSocket::SocketAccessError;
    case oslayer::ERROR_PIPE_BUSY:
        return QLocalSocket::SocketResourceError;
    default:
        return QLocalSocket::UnknownSocketError;
    }
}

} // namespace

IPCClient::IPCClient(QObject* parent) : QObject(parent), mSocket(new QLocalSocket(this))
{
    connect(mSocket, &QLocalSocket::connected, this, &IPCClient::socket_connected);
    connect(mSocket, &QLocalSocket::disconnected, this, &IPCClient::socket_disconnected);
    connect(mSocket, &QLocalSocket::readyRead, this, &IPCClient::socket_readReady);
    connect(mSocket, &QLocalSocket::errorOccurred, this, &IPCClient::socket_error);
}

IPCClient::~IPCClient()
{
    mSocket->abort();
    delete mSocket;
}

bool IPCClient::connectToService(QString& refusal)
{
    mSocket->abort();
    QLocalSocket::LocalSocketError error = QLocalSocket::UnknownSocketError;
    // The service serves only a caller that its own account cannot reach into (the programs do
    // this at start; a caller that did not is made so here, before it speaks).
    oslayer::MakeOwnProcessUnreachable();
    oslayer::PipeClient pipe = oslayer::OpenPipeClientW(kEscalationPipeName, 0, kPipeConnectTimeoutMs);
    if (!pipe.isValid()) {
        error = socketErrorFor(oslayer::GetLastError());
    } else {
        // Whoever took the name first would otherwise read every request: only root's server is
        // the service.
        if (oslayer::CheckPipeServerAccount(pipe.fd()) != oslayer::ERROR_SUCCESS) {
            error = QLocalSocket::SocketAccessError;
        } else if (QByteArray instead; !awaitPipeGreeting(pipe.fd(), kPipeConnectTimeoutMs, &instead)) {
            // The service takes a request only once it has greeted the connection.
            error = QLocalSocket::SocketTimeoutError;
            const QString reply = decodePipeReply(instead);
            if (isBusyReply(reply)) {
                refusal = reply;
                LOG_ERROR << "Escalation service busy: it refused the connection, since this account holds as many "
                             "connections as it serves at once.  Result = "
                          << kCommandErrorUACRequestAlreadyPending << " ("
                          << commandErrorString(kCommandErrorUACRequestAlreadyPending)
                          << "), system error = " << static_cast<int>(oslayer::ERROR_PIPE_BUSY);
                return false;
            }
        } else if (mSocket->setSocketDescriptor(pipe.fd(), QLocalSocket::ConnectedState, QLocalSocket::ReadWrite)) {
            pipe.release();
            return true;
        } else {
            error = mSocket->error();
        }
    }
    LOG_ERROR << "Connection to escalation service failed. Qt LocalSocketError: " << static_cast<int>(error);
    return false;
}

bool IPCClient::peerHasClosed() const
{
    pollfd wait {static_cast<int>(mSocket->socketDescriptor()), POLLRDHUP, 0};
    return wait.fd >= 0 && ::poll(&wait, 1, 0) == 1 && (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

QString IPCClient::sendMessage(QString message)
{
    // 1. A broken or never-opened socket is (re)connected, and so is one that the service has
    // closed meanwhile (it closes a connection that stays idle past its deadline).
    if (!mSocket->isValid() || mSocket->state() != QLocalSocket::ConnectedState || peerHasClosed()) {
        QString refusal;
        if (!connectToService(refusal))
            return refusal;
    }
    // 2.
    mLastResponse.clear();
    mLastMessage = message;
    // 3. The outcome of the write wait is not used: the reply wait tells.
    mSocket->write(encodePipeMessage(message));
    mSocket->waitForBytesWritten(kPipeWriteTimeoutMs);
    // 4.
    LOG_DEBUG << "Wrote message [" << requestTextForLog(message) << "], waiting for response...";
    // 5.
    const bool createDirectory = message.startsWith(QLatin1String("CreateDirectory"));
    QElapsedTimer clock;
    if (createDirectory)
        clock.start();
    // 6.
    if (mSocket->bytesAvailable() > 0 || mSocket->waitForReadyRead(replyTimeoutFor(message))) {
        mLastResponse = decodePipeReply(mSocket->readAll());
        LOG_DEBUG << "Received response [" << mLastResponse << "]";
    } else {
        LOG_ERROR << "Response timed out.";
    }
    // 7.
    if (createDirectory)
        LOG_DEBUG << "CreateDirectory command took " << QString::number(clock.elapsed()) << " milliseconds";
    return mLastResponse;
}

void IPCClient::socket_connected() {}

void IPCClient::socket_disconnected() {}

void IPCClient::socket_readReady() {}

void IPCClient::socket_error(QLocalSocket::LocalSocketError) {}

} // namespace Escalation
} // namespace Velmar
