#include "services/escalation/IPCServer.h"

#include "services/escalation/EscalationProtocol.h"
#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SecurityInfo.h"

#include <QTimer>

#include <unistd.h>

namespace Velmar {
namespace Escalation {

int IPCServer::sRequestCompletionTimeoutMs = IPCServer::kRequestCompletionTimeoutMs;

namespace {

const char* pipeSddl()
{
    // Without the mode's service the pipe gets the narrower rules.
    const RestrictedAccessModeService* mode = RestrictedAccessModeService::instance();
    return !mode || mode->getRestrictedAccessMode() ? RestrictedAccessModeService::getPipeRestrictedDacl()
                                                     : RestrictedAccessModeService::getPipeUnrestrictedDacl();
}

} // namespace

IPCServer::IPCServer(QObject* parent) : QObject(parent)
{
    // 1.
    mLocalServer = new QLocalServer(this);
    connect(mLocalServer, &QLocalServer::newConnection, this, &IPCServer::newConnectionEstablished);
    // 2. The client's process id is always known here. 3.
    oslayer::PipeServerHandle pipe = createEscalationPipe();
    if (!pipe.isValid())
        return;
    // 4. The local server serves the pipe's first instance, so every connection gets its rules.
    const int listening = ::dup(pipe.fd());
    if (listening >= 0 && mLocalServer->listen(listening)) {
        LOG_EVENT << "LocalSocket listening on pipe: " << kEscalationServiceKey;
        mRunning = true;
    } else {
        if (listening >= 0)
            ::close(listening);
        LOG_ERROR << "Not able to start the Server, Qt SocketError: " << static_cast<int>(mLocalServer->serverError());
    }
    // 5.
    pipe.close();
}

IPCServer::IPCServer(bool, QObject* parent) : QObject(parent), mRunning(true) {}

IPCServer::~IPCServer()
{
    // Closing may announce the disconnection at once; this object no longer listens by then.
    const QList<QLocalSocket*> adopted = mAdoptedSockets;
    mAdoptedSockets.clear();
    for (QLocalSocket* socket : adopted) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    if (mLocalServer) {
        mLocalServer->disconnect();
        mLocalServer->deleteLater();
    }
}

oslayer::PipeServerHandle IPCServer::createEscalationPipe()
{
    oslayer::SecurityDescriptorPtr descriptor;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(QString::fromLatin1(pipeSddl()).toStdU16String(),
                                                                      oslayer::SDDL_REVISION_1, descriptor)) {
        LOG_ERROR << "Could not create pipe, win32 error: " << oslayer::GetLastError();
        return {};
    }
    oslayer::SECURITY_ATTRIBUTES attributes;
    attributes.descriptor = descriptor.get();
    attributes.inheritHandle = true;
    oslayer::PipeServerHandle pipe = oslayer::CreateNamedPipeW(
        kEscalationPipeName, oslayer::FILE_FLAG_OVERLAPPED | oslayer::PIPE_ACCESS_DUPLEX,
        oslayer::PIPE_TYPE_BYTE | oslayer::PIPE_READMODE_BYTE | oslayer::PIPE_WAIT, oslayer::PIPE_UNLIMITED_INSTANCES,
        0, 0, 3000, &attributes);
    if (!pipe.isValid()) {
        LOG_ERROR << "Could not create pipe, win32 error: " << oslayer::GetLastError();
        return pipe;
    }
    if (pipe.leftover() == oslayer::PipeLeftover::Foreign)
        LOG_WARNING << "Removed a file of another account that held the pipe's name: " << kEscalationServiceKey;
    return pipe;
}

void IPCServer::setRequestCompletionTimeoutMs(int milliseconds)
{
    sRequestCompletionTimeoutMs = milliseconds;
}

void IPCServer::addPendingConnection(int socketDescriptor)
{
    LOG_DEBUG << "Adding new connection with socketID: " << socketDescriptor;
    auto* socket = new QLocalSocket();
    socket->setSocketDescriptor(socketDescriptor, QLocalSocket::ConnectedState, QLocalSocket::ReadWrite);
    track(socket);
    mAdoptedSockets.append(socket);
}

void IPCServer::track(QLocalSocket* socket)
{
    Connection& connection = mConnections[socket];
    // A peer that cannot be read stays unknown, and an unknown peer is never served.
    oslayer::GetPipePeer(static_cast<int>(socket->socketDescriptor()), connection.peer);
    connection.deadline = new QTimer(socket);
    connection.deadline->setSingleShot(true);
    connect(connection.deadline, &QTimer::timeout, this, [this, socket] { dropIncompleteRequest(socket); });
    connect(socket, &QLocalSocket::disconnected, this, &IPCServer::connectionDisconnected);
    connect(socket, &QLocalSocket::readyRead, this, &IPCServer::newDataAvailable);
}

void IPCServer::newConnectionEstablished()
{
    while (mLocalServer && mLocalServer->hasPendingConnections())
        track(mLocalServer->nextPendingConnection());
    // Every caller's next request is validated again.
    for (Connection& connection : mConnections)
        connection.validated = false;
}

void IPCServer::newDataAvailable()
{
    // 1.
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket || !mConnections.contains(socket)) {
        LOG_WARNING << "Got readyRead signal but no socket existed.";
        return;
    }
    Connection& connection = mConnections[socket];
    if (socket->bytesAvailable() <= 0) {
        LOG_WARNING << "Got readyRead signal but no data available.";
        return;
    }
    connection.received += socket->readAll();
    if (connection.received.size() > kMaxRequestBytes) {
        LOG_ERROR << "Request larger than " << kMaxRequestBytes << " bytes, closing the connection.";
        connection.received.clear();
        socket->abort();
        return;
    }
    QString text;
    if (assembleRequest(connection.received, text) == RequestAssembly::Incomplete) {
        if (!connection.deadline->isActive())
            connection.deadline->start(sRequestCompletionTimeoutMs);
        return;
    }
    connection.deadline->stop();
    connection.received.clear();

    // 2.
    mCurrentPeer = connection.peer;
    if (!connection.validated || !oslayer::PipePeerAlive(connection.peer)) {
        connection.validated = false;
        QString reply;
        if (!validatePipeClient(connection.peer.processId, reply)) {
            sendResponse(reply, socket);
            mRunning = false;
            emit clientValidationFailed();
            return;
        }
        connection.validated = true;
    }
    // 3. and 4.
    LOG_EVENT << "Received data: " << requestTextForLog(text);
    // 5.
    sendResponse(processMessage(text), socket);
    // 6.
    emit newDataProcessed();
}

void IPCServer::dropIncompleteRequest(QLocalSocket* socket)
{
    if (!mConnections.contains(socket))
        return;
    LOG_WARNING << "Incomplete request dropped after " << sRequestCompletionTimeoutMs << " ms, closing the connection.";
    mConnections[socket].received.clear();
    socket->abort();
}

void IPCServer::sendResponse(const QString& reply, QLocalSocket* socket)
{
    if (!socket || socket->state() == QLocalSocket::UnconnectedState || socket->state() == QLocalSocket::ClosingState)
        return;
    const QByteArray bytes = encodePipeMessage(reply);
    if (bytes.isEmpty())
        return;
    socket->write(bytes);
    if (socket->bytesToWrite() > 0 && !socket->waitForBytesWritten(kPipeWriteTimeoutMs))
        LOG_ERROR << "sendResponse waitForBytesWritten timed out, bytes to write: " << socket->bytesToWrite();
}

void IPCServer::connectionDisconnected()
{
    LOG_EVENT << "Pipe disconnected.";
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket)
        return;
    if (!mLocalServer)
        mAdoptedSockets.removeAll(socket);
    mConnections.remove(socket);
    socket->disconnect();
    socket->deleteLater();
}

} // namespace Escalation
} // namespace Velmar
