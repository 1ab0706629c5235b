#pragma once
// The local HTTP server on the loopback address, one per process.

#include "LocalHost/ILocalHostConfig.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QTcpServer>
#include <QtGlobal>

class QTcpSocket;

namespace Velmar {
namespace Sdk {
namespace LocalHost {

class IService;
class LocalHostServiceHandler;

// Listens on 127.0.0.1 at the first free port of the configuration's series and hands every
// connection to a request handler of its own.
class LocalHostServer : public QTcpServer {
    Q_OBJECT
public:
    // `config` is shared with `sharedConfig`, which keeps it alive.
    LocalHostServer(ILocalHostConfig* config, QSharedPointer<ILocalHostConfig> sharedConfig,
                    QObject* parent = nullptr);
    ~LocalHostServer() override;

    QTcpSocket* nextPendingConnection() override;

    virtual quint16 port();
    virtual void setListeningPort(quint16 port);

public slots:
    void startListenForConnection();
    void startWaitingForConnections();
    void stopListenForConnection();
    void onNewConnectionPending();
    void onNewConnectionPendingManual(int descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void releaseServiceHandler();
    void startHandler(QTcpSocket* socket);

    ILocalHostConfig* m_config;
    QSharedPointer<ILocalHostConfig> m_sharedConfig;
    QList<QTcpSocket*> m_pending;
    // Handlers alive; connections beyond the cap wait in m_pending for one to end.
    int m_liveHandlers = 0;
    bool m_started = false;
};

// Once per process creates the server on a thread of its own and starts it, returning when the
// listen attempts are over. Takes `config` into shared ownership; a later call starts nothing and
// releases the configuration it was given.
void startLocalHostServer(ILocalHostConfig* config, bool waitForConnections);

// Stores `service` under the pattern (in lower case) while the route registry exists.
void registerService(const QString& pattern, IService* service);

// Creates the route registry and the site-validation object when they do not exist and lets the
// configuration register its services.
bool createServiceHandler(ILocalHostConfig* config);

// The port the server listens on; 0 when it does not listen.
quint16 listeningPort();

// The service whose pattern matches the whole (lower-cased) path, or none.
IService* findService(const QString& path);

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
