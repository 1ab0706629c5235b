#pragma once
// The process-wide owner of what all per-thread network access managers share: one cookie jar,
// one disk cache, one proxy discovery and the TLS trust set-up. It builds each thread's manager
// and wires it to the shared objects through forwarding objects that serialise the threads.

#include <QList>
#include <QNetworkDiskCache>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <mutex>

namespace Velmar {
namespace Services {

class NetworkAccessManager;
class NetworkCookieJar;
class NetworkProxyFactory;

class NetworkAccessManagerFactory : public QObject {
    Q_OBJECT

public:
    // Made on the first call and never destroyed.
    static NetworkAccessManagerFactory* instance();

    // A new manager for the calling thread; waits until the TLS set-up has finished.
    NetworkAccessManager* createNetworkAccessManager();
    NetworkCookieJar* sharedCookieJar() const;
    // Empties the disk cache for every manager at once.
    void clearCache();

    class SslSetupTask;

signals:
    void networkAccessManagerCreated(Velmar::Services::NetworkAccessManager* manager);

protected:
    NetworkAccessManagerFactory();
    ~NetworkAccessManagerFactory() override;

    QString cacheDirectory();
    QNetworkDiskCache* networkDiskCache();
    void initializeSslConfig();
    void trustCertificatesFromFile(const QString& path);

private:
    void waitForSslSetup();

    NetworkCookieJar* mSharedCookieJar = nullptr;
    QNetworkDiskCache* mDiskCache = nullptr;
    NetworkProxyFactory* mProxyFactory = nullptr;
    QList<QSslCertificate> mExtraCaCertificates;
    std::unique_ptr<SslSetupTask> mSslSetup;
    std::mutex mCacheLock;
    // Recursive: the jar announces new cookies while it is held, and a directly connected
    // receiver may send a request (which reads cookies) on the same thread.
    std::recursive_mutex mCookieLock;
};

} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::NetworkAccessManager*)
