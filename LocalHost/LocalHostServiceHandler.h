#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

class IService;

// The route registry: lower-cased path patterns to services, and the port the server listens on.
// Handlers look routes up from their own threads, hence the lock.
class LocalHostServiceHandler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void registerService(const QString& pattern, IService* service);
    IService* findService(const QString& path) const;

    quint16 listeningPort() const;
    void setListeningPort(quint16 port);

private:
    mutable QMutex m_lock;
    QMap<QString, IService*> m_services;
    quint16 m_listeningPort = 0;
};

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
