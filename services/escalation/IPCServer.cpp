#include "services/escalation/IPCServer.h"

#include "services/escalation/CommandError.h"
#include "services/escalation/EscalationProtocol.h"
#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SecurityInfo.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Velmar {
namespace Escalation {

int IPCServer::sRequestCompletionTimeoutMs = IPCServer::kRequestCompletionTimeoutMs;

namespace {

// The process whose request this thread serves.
thread_local oslayer::PipePeer tCurrentPeer;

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
    // 1. to 3. The client's process id is always known here.
    oslayer::PipeServerHandle pipe = createEscalationPipe();
    if (!pipe.isValid())
        return;
    // 4. Connections are accepted here, so that every one gets the pipe's rules and passes the
    // sender of what it carries.
    mListener.reset(::dup(pipe.fd()));
    // Accepted until none waits: the socket must not block once the queue is empty.
    if (mListener.isValid() && ::fcntl(mListener.get(), F_SETFL, ::fcntl(mListener.get(), F_GETFL) | O_NONBLOCK) == 0) {
        mListenerNotifier = new QSocketNotifier(mListener.get(), QSocketNotifier::Read, this);
        connect(mListenerNotifier, &QSocketNotifier::activated, this, &IPCServer::newConnectionEstablished);
        LOG_EVENT << "LocalSocket listening on pipe: " << kEscalationServiceKey;
        mRunning = true;
    } else {
        LOG_ERROR << "Not able to start the Server, error: " << errno;
    }
    // 5.
    pipe.close();
}

IPCServer::IPCServer(bool, QObject* parent) : QObject(parent), mRunning(true) {}

IPCServer::~IPCServer()
{
    stopServing();
}

void IPCServer::stopServing()
{
    const QList<quint64> open = mConnections.keys();
    for (quint64 id : open)
        closeConnection(id);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mLanesLock);
        mStopping = true;
        for (auto& lane : mLanes)
            for (Worker* worker : {&lane.second.callers, &lane.second.requests}) {
                worker->jobs.clear();
                if (worker->thread.joinable())
                    workers.push_back(std::move(worker->thread));
            }
    }
    for (std::thread& worker : workers)
        worker.join();
    std::lock_guard<std::mutex> lock(mLanesLock);
    mLoopTasks.clear();
}

const oslayer::PipePeer& IPCServer::currentPeer()
{
    return tCurrentPeer;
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
    oslayer::EnablePipeSenderCredentials(socketDescriptor);
    track(socketDescriptor);
}

bool IPCServer::withinAccountCap(int fd, uid_t& account)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    account = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 ? credentials.uid
                                                                                     : static_cast<uid_t>(-1);
    if (account == 0 || mConnectionsOf.value(account) < kConnectionsPerAccount)
        return true;
    LOG_ERROR << "Connection of account " << static_cast<long long>(static_cast<int>(account)) << " refused: it holds "
              << kConnectionsPerAccount << " connections already.  Answered busy: " << kCommandErrorUACRequestAlreadyPending
              << ", system error " << static_cast<int>(oslayer::ERROR_PIPE_BUSY) << ".";
    return false;
}

void IPCServer::track(int fd)
{
    uid_t account = static_cast<uid_t>(-1);
    if (!withinAccountCap(fd, account)) {
        // Told why in place of the greeting, so that the caller reports a busy service.
        sendBytes(encodePipeMessage(busyReply()), fd);
        ::close(fd);
        return;
    }
    auto* connection = new Connection;
    connection->id = mNextConnection++;
    connection->fd.reset(fd);
    connection->account = account;
    // Only what the socket tells is taken here, the process it names held by its pidfd; what
    // needs its /proc entries is read on a worker of its account, which that process can hold
    // as long as it likes without holding any other account. A peer that cannot be identified
    // stays unknown, and an unknown peer is never served.
    oslayer::TakePipePeer(fd, connection->caller.peer);
    const quint64 id = connection->id;
    connection->deadline = new QTimer(this);
    connection->deadline->setSingleShot(true);
    connect(connection->deadline, &QTimer::timeout, this, [this, id] { dropIncompleteRequest(id); });
    connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // Read once greeted: whether bytes came before the greeting is seen then.
    connection->notifier->setEnabled(false);
    connect(connection->notifier, &QSocketNotifier::activated, this, [this, id] { readConnection(id); });
    mConnections.insert(id, connection);
    ++mConnectionsOf[connection->account];
    connection->deadline->start(sRequestCompletionTimeoutMs);
    post(account, &Lane::callers, [this, id, caller = connection->caller]() mutable {
        readCaller(caller);
        toLoop([this, id, caller] { greet(id, caller); });
    });
}

void IPCServer::readCaller(CallerFacts& caller)
{
    // A peer that cannot be read stays unknown, and an unknown peer is never served.
    caller.imageKnown = oslayer::ReadPipePeerStart(caller.peer)
                        && oslayer::ReadProcessImage(static_cast<pid_t>(caller.peer.processId), caller.image)
                        && oslayer::PipePeerAlive(caller.peer);
    // What the process may carry besides its image is judged as it is now too: a program
    // started again with the same image (as a product program does to shed what its starter put
    // into it) reads as the same image later, however much its first run did meanwhile.
    QString why;
    if (caller.imageKnown && !admitPipeClient(caller.peer.processId, why))
        caller.unadmitted = why.isEmpty() ? QStringLiteral("it was refused") : why;
}

void IPCServer::greet(quint64 id, const CallerFacts& caller)
{
    Connection* connection = mConnections.value(id);
    // Closed meanwhile: nobody waits for the greeting.
    if (!connection)
        return;
    connection->caller = caller;
    // Last before the greeting: bytes written before the process was read and judged may come
    // from whatever it ran before an execve, so a request is taken only when written after the
    // greeting, which follows all of it.
    const int fd = connection->fd.get();
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0 || queued != 0) {
        connection->caller.early = true;
        LOG_ERROR << "Connection of process " << caller.peer.processId
                  << " wrote before the service greeted it; its requests are refused.";
    }
    connection->notifier->setEnabled(true);
    if (!connection->caller.early && !sendBytes(QByteArray(kPipeGreeting, kPipeGreetingSize), fd))
        closeConnection(id);
}

void IPCServer::newConnectionEstablished()
{
    bool any = false;
    for (;;) {
        const int fd = ::accept4(mListener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        track(fd);
        any = true;
    }
    if (!any)
        return;
    // Every caller's next request is validated again; a check under way counts for no later one.
    ++mArrivals;
    for (Connection* connection : qAsConst(mConnections))
        connection->validated = false;
}

bool IPCServer::revalidatePipeClient(unsigned int, QString&)
{
    return true;
}

bool IPCServer::admitPipeClient(unsigned int, QString&)
{
    return true;
}

QString IPCServer::refusalOf(const CallerFacts& caller)
{
    if (caller.early)
        return QStringLiteral("written before the service greeted it");
    if (caller.mixedSenders)
        return QStringLiteral("sent by more than one process");
    if (caller.sender == 0 || caller.sender != caller.peer.processId)
        return QStringLiteral("sent by process %1").arg(caller.sender);
    oslayer::ProcessImage now;
    if (!caller.imageKnown || !oslayer::PipePeerAlive(caller.peer)
        || !oslayer::ReadProcessImage(static_cast<pid_t>(caller.sender), now) || now != caller.image)
        return QStringLiteral("sent by process %1 whose image changed since it connected, or which has ended")
            .arg(caller.sender);
    return QString();
}

void IPCServer::readConnection(quint64 id)
{
    // 1.
    Connection* connection = mConnections.value(id);
    if (!connection) {
        LOG_WARNING << "Got readyRead signal but no socket existed.";
        return;
    }
    // Its request is being served: the rest is read once the reply is written.
    if (connection->serving) {
        connection->notifier->setEnabled(false);
        return;
    }
    const int fd = connection->fd.get();
    char buffer[16384];
    // What arrived before the caller closed its end is still answered (and judged) first.
    bool ended = false;
    for (;;) {
        oslayer::PipeSender sender;
        const ssize_t got = oslayer::ReceiveFromPipe(fd, buffer, sizeof buffer, sender);
        if (got == 0 || (got < 0 && errno != EAGAIN)) {
            ended = true;
            break;
        }
        if (got < 0)
            break;
        // Every piece of one request must come from one process.
        if (connection->received.isEmpty())
            connection->caller.sender = sender.processId;
        else if (sender.processId != connection->caller.sender)
            connection->caller.mixedSenders = true;
        connection->received.append(buffer, static_cast<int>(got));
        if (connection->received.size() > kMaxRequestBytes) {
            LOG_ERROR << "Request larger than " << kMaxRequestBytes << " bytes, closing the connection.";
            closeConnection(id);
            return;
        }
    }
    serveRequest(*connection);
    if (!ended)
        return;
    if (connection->serving)
        connection->ended = true;
    else
        closeConnection(id);
}

void IPCServer::serveRequest(Connection& connection)
{
    Request request;
    // The deadline runs on from the accept or the last reply, however the bytes trickle in.
    if (assembleRequest(connection.received, request.text) == RequestAssembly::Incomplete)
        return;
    connection.deadline->stop();
    connection.received.clear();
    request.connection = connection.id;
    request.caller = connection.caller;
    request.validated = connection.validated;
    request.arrivals = mArrivals;
    connection.caller.mixedSenders = false;
    // Nothing more is read from it until its reply is written.
    connection.serving = true;
    connection.notifier->setEnabled(false);

    post(connection.account, &Lane::requests, [this, request = std::move(request)] {
        const Reply reply = serve(request);
        toLoop([this, reply] { deliverReply(reply); });
    });
}

void IPCServer::post(uid_t account, Worker Lane::*which, std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(mLanesLock);
    if (mStopping)
        return;
    Worker& worker = mLanes[account].*which;
    worker.jobs.push_back(std::move(job));
    if (worker.working)
        return;
    // A worker that found its queue empty has left it already.
    if (worker.thread.joinable())
        worker.thread.join();
    worker.working = true;
    worker.thread = std::thread([this, account, which] { runWorker(account, which); });
}

void IPCServer::runWorker(uid_t account, Worker Lane::*which)
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(mLanesLock);
            Worker& worker = mLanes[account].*which;
            if (mStopping || worker.jobs.empty()) {
                worker.working = false;
                return;
            }
            job = std::move(worker.jobs.front());
            worker.jobs.pop_front();
        }
        job();
    }
}

void IPCServer::toLoop(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mLanesLock);
        if (mStopping)
            return;
        mLoopTasks.push_back(std::move(task));
    }
    QMetaObject::invokeMethod(this, [this] { runLoopTasks(); }, Qt::QueuedConnection);
}

void IPCServer::runLoopTasks()
{
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(mLanesLock);
        tasks.swap(mLoopTasks);
    }
    for (const std::function<void()>& task : tasks)
        task();
}

IPCServer::Reply IPCServer::serve(const Request& request)
{
    Reply result;
    result.connection = request.connection;
    result.arrivals = request.arrivals;
    // 2. The request is judged by the process that sent it.
    const CallerFacts& caller = request.caller;
    tCurrentPeer = caller.peer;
    QString& reply = result.text;
    QString refusal = refusalOf(caller);
    bool trusted = refusal.isEmpty();
    if (trusted && !request.validated) {
        trusted = validatePipeClient(caller.peer.processId, reply);
        // Validation took time: the process judged must still be the one that connected; and
        // it must have run nothing but its image already when it connected, since the same
        // program started again (the same image) can shed what was put into it.
        if (trusted) {
            refusal = refusalOf(caller);
            if (refusal.isEmpty() && !caller.unadmitted.isEmpty())
                refusal = QStringLiteral("when it connected, ") + caller.unadmitted;
            trusted = refusal.isEmpty();
        }
        result.validated = trusted;
    } else if (trusted) {
        result.validated = true;
        trusted = revalidatePipeClient(caller.peer.processId, reply);
    }
    if (!refusal.isEmpty()) {
        LOG_ERROR << "Request on the connection of process " << caller.peer.processId << " refused: " << refusal;
        // The answer is the one a failed check gives.
        validatePipeClient(0, reply);
    }
    result.trusted = trusted;
    if (trusted) {
        // 3. and 4.
        LOG_EVENT << "Received data: " << requestTextForLog(request.text);
        reply = processMessage(request.text);
    }
    tCurrentPeer = oslayer::PipePeer();
    return result;
}

void IPCServer::deliverReply(const Reply& reply)
{
    Connection* connection = mConnections.value(reply.connection);
    // Closed while its request was served: nobody waits for the reply.
    if (!connection)
        return;
    connection->serving = false;
    // A check counts only while no other connection arrived since it began.
    connection->validated = reply.validated && reply.arrivals == mArrivals;
    if (!reply.trusted) {
        // Refused and closed; the other connections are served on.
        sendResponse(reply.text, *connection);
        LOG_ERROR << "Closed the connection of process " << connection->caller.peer.processId
                  << " after its refused request; serving on.";
        closeConnection(reply.connection);
        emit clientValidationFailed();
        return;
    }
    // 5.
    if (!sendResponse(reply.text, *connection)) {
        closeConnection(reply.connection);
        return;
    }
    connection->deadline->start(sRequestCompletionTimeoutMs);
    // 6.
    emit newDataProcessed();
    // A slot of the signal may have closed it.
    connection = mConnections.value(reply.connection);
    if (!connection)
        return;
    if (connection->ended)
        closeConnection(reply.connection);
    else
        connection->notifier->setEnabled(true);
}

void IPCServer::dropIncompleteRequest(quint64 id)
{
    const Connection* connection = mConnections.value(id);
    if (!connection)
        return;
    const bool idle = connection->received.isEmpty();
    // Closed first: whoever reads the line finds the connection closed.
    closeConnection(id);
    if (idle)
        LOG_WARNING << "No request within " << sRequestCompletionTimeoutMs << " ms, closing the idle connection.";
    else
        LOG_WARNING << "Incomplete request dropped after " << sRequestCompletionTimeoutMs
                    << " ms, closing the connection.";
}

bool IPCServer::sendResponse(const QString& reply, const Connection& connection)
{
    return sendBytes(encodePipeMessage(reply), connection.fd.get());
}

bool IPCServer::sendBytes(const QByteArray& bytes, int fd)
{
    // A caller reads each reply before it sends its next request, so a reply always finds room
    // beside at most the one before it. A full buffer means a caller that does not read: waiting
    // for it would hold the loop, and with it every other caller, so it is not waited for.
    int sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            LOG_ERROR << "sendResponse waitForBytesWritten timed out, bytes to write: " << (bytes.size() - sent)
                      << "; the caller does not read its replies, closing the connection.";
        return false;
    }
    return true;
}

void IPCServer::closeConnection(quint64 id)
{
    Connection* connection = mConnections.take(id);
    if (!connection)
        return;
    LOG_EVENT << "Pipe disconnected.";
    if (--mConnectionsOf[connection->account] <= 0)
        mConnectionsOf.remove(connection->account);
    // Possibly called from the notifier's own signal: the objects go once it has returned.
    connection->notifier->setEnabled(false);
    connection->notifier->deleteLater();
    connection->deadline->stop();
    connection->deadline->deleteLater();
    delete connection;
}

} // namespace Escalation
} // namespace Velmar
