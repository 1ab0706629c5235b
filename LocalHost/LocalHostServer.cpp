#include "LocalHost/LocalHostServer.h"

#include "LocalHost/HttpRequestHandler.h"
#include "LocalHost/LocalHostSecurity.h"
#include "LocalHost/LocalHostServiceHandler.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/log/Logger.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QThread>

#include <memory>
#include <mutex>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

namespace {

constexpr int kPortAttempts = 5;
constexpr int kPortStep = 1000;
// Each handler may hold a thread for up to ten seconds; past this many, new connections wait.
constexpr int kMaxHandlers = 64;

// The route registry lives from a listen start to the next stop or failed listen; handlers read
// it from their own threads. A std::mutex rather than a QMutex: Qt's mutex locks through futexes
// inside the Qt library, where ThreadSanitizer cannot see the ordering it gives.
std::mutex registryLock;
LocalHostServiceHandler* registry = nullptr;

LocalHostServiceHandler* currentRegistry()
{
    const std::lock_guard<std::mutex> guard(registryLock);
    return registry;
}

} // namespace

LocalHostServer::LocalHostServer(ILocalHostConfig* config, QSharedPointer<ILocalHostConfig> sharedConfig,
                                 QObject* parent)
    : QTcpServer(parent), m_config(config), m_sharedConfig(std::move(sharedConfig))
{
    connect(this, &QTcpServer::newConnection, this, &LocalHostServer::onNewConnectionPending);
}

LocalHostServer::~LocalHostServer()
{
    if (m_started)
        stopListenForConnection();
    qDeleteAll(m_pending);
}

QTcpSocket* LocalHostServer::nextPendingConnection()
{
    return m_pending.isEmpty() ? nullptr : m_pending.takeFirst();
}

void LocalHostServer::incomingConnection(qintptr descriptor)
{
    std::unique_ptr<QTcpSocket> socket(new QTcpSocket);
    // A socket takes every open descriptor and refuses only one that is not open: there is nothing
    // to close then, and closing the number could hit a file that another thread has just opened.
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite))
        return;
    m_pending.append(socket.release());
}

quint16 LocalHostServer::port()
{
    return m_config->port();
}

void LocalHostServer::setListeningPort(quint16 port)
{
    if (LocalHostServiceHandler* handler = currentRegistry())
        handler->setListeningPort(port);
}

void LocalHostServer::startListenForConnection()
{
    const quint16 base = port();
    createServiceHandler(m_config);
    m_started = true;
    for (int i = 0; i < kPortAttempts; ++i) {
        const quint16 candidate = quint16(base + i * kPortStep);
        const bool ok = listen(QHostAddress(QHostAddress::LocalHost), candidate);
        GetTelemetryInterface()->Metric_LOCALHOST_SERVER_START(candidate, ok ? 1 : 0);
        if (ok) {
            LOG_DEBUG << "Listening on port: " << candidate;
            setListeningPort(candidate);
            return;
        }
    }
    releaseServiceHandler();
    m_started = false;
}

void LocalHostServer::startWaitingForConnections()
{
    createServiceHandler(m_config);
    m_started = true;
    GetTelemetryInterface()->Metric_LOCALHOST_SERVER_START(port(), 1);
    LOG_DEBUG << "Listening on port: " << port();
    setListeningPort(port());
}

void LocalHostServer::stopListenForConnection()
{
    close();
    releaseServiceHandler();
    m_started = false;
    GetTelemetryInterface()->Metric_LOCALHOST_SERVER_STOP();
}

void LocalHostServer::releaseServiceHandler()
{
    LocalHostServiceHandler* handler = nullptr;
    {
        const std::lock_guard<std::mutex> guard(registryLock);
        handler = registry;
        registry = nullptr;
    }
    if (handler) {
        m_config->releaseServices(handler);
        delete handler;
    }
    releaseLocalHostSecurity();
}

void LocalHostServer::onNewConnectionPending()
{
    while (m_liveHandlers < kMaxHandlers) {
        QTcpSocket* socket = nextPendingConnection();
        if (!socket)
            break;
        startHandler(socket);
    }
}

void LocalHostServer::onNewConnectionPendingManual(int descriptor)
{
    incomingConnection(descriptor);
    emit newConnection();
}

void LocalHostServer::startHandler(QTcpSocket* socket)
{
    auto* handler = new HttpRequestHandler(socket);
    ++m_liveHandlers;
    connect(handler, &QObject::destroyed, this, [this] {
        --m_liveHandlers;
        onNewConnectionPending();
    }, Qt::QueuedConnection);
    if (!m_config->useThreadPerConnection()) {
        connect(socket, &QAbstractSocket::disconnected, handler, &QObject::deleteLater);
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("HTTP Request Handler Thread"));
    socket->setParent(handler);
    // Everything is wired before the handler moves and its thread starts: from then on the handler
    // may answer, end and be deleted on its thread at any moment, and a connection made to it then
    // would be made to a freed object.
    connect(socket, &QAbstractSocket::disconnected, handler, &QObject::deleteLater, Qt::QueuedConnection);
    connect(socket, &QObject::destroyed, thread, &QThread::quit, Qt::QueuedConnection);
    // A socket error detaches the socket's connections; the thread still ends with the handler.
    connect(handler, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::QueuedConnection);
    handler->moveToThread(thread);
    thread->start(QThread::InheritPriority);
}

void registerService(const QString& pattern, IService* service)
{
    if (LocalHostServiceHandler* handler = currentRegistry())
        handler->registerService(pattern, service);
}

bool createServiceHandler(ILocalHostConfig* config)
{
    LocalHostServiceHandler* handler = nullptr;
    {
        const std::lock_guard<std::mutex> guard(registryLock);
        if (!registry)
            registry = new LocalHostServiceHandler;
        handler = registry;
    }
    createLocalHostSecurity();
    return config->registerServices(handler);
}

quint16 listeningPort()
{
    const std::lock_guard<std::mutex> guard(registryLock);
    return registry ? registry->listeningPort() : 0;
}

IService* findService(const QString& path)
{
    // Under the lock: the server may stop (and delete the registry) while a handler looks up.
    const std::lock_guard<std::mutex> guard(registryLock);
    return registry ? registry->findService(path) : nullptr;
}

void startLocalHostServer(ILocalHostConfig* config, bool waitForConnections)
{
    static QSharedPointer<ILocalHostConfig> sharedConfig;
    static QThread* serverThread = nullptr;
    static LocalHostServer* server = nullptr;
    if (serverThread || server) {
        delete config;
        return;
    }
    sharedConfig.reset(config);
    serverThread = new QThread;
    serverThread->setObjectName(QStringLiteral("LocalHostServer Thread"));
    server = new LocalHostServer(config, sharedConfig);
    server->moveToThread(serverThread);
    serverThread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(server, waitForConnections ? "startWaitingForConnections" : "startListenForConnection",
                              Qt::BlockingQueuedConnection);
}

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
