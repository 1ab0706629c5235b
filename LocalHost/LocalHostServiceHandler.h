#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <mutex>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

class IService;

// The route registry: lower-cased path patterns to services, and the port the server listens on.
// Handlers look routes up from their own threads, hence the lock: a std::mutex, whose ordering
// ThreadSanitizer sees, unlike that of Qt's futex-based QMutex.
class LocalHostServiceHandler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void registerService(const QString& pattern, IService* service);
    IService* findService(const QString& path) const;

    quint16 listeningPort() const;
    void setListeningPort(quint16 port);

private:
    mutable std::mutex m_lock;
    QMap<QString, IService*> m_services;
    quint16 m_listeningPort = 0;
};

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
