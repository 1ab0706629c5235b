#include "services/rest/NetworkAccessManagerFactory.h"

#include "oslayer/KnownFolders.h"
#include "services/log/Logger.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/rest/NetworkCookieJar.h"
#include "services/rest/NetworkProxyFactory.h"
#include "services/rest/QNetworkCacheProxy.h"
#include "services/rest/QNetworkCookieJarProxy.h"
#include "services/rest/QNetworkProxyFactoryProxy.h"
#include "services/rest/RestError.h"
#include "services/rest/SslSafeNetworkDiskCache.h"

#include <QDir>
#include <QFile>
#include <QRunnable>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>

// Outside any namespace, as the resource's own initialiser is.
static void registerCertificateResources()
{
    Q_INIT_RESOURCE(NetworkCertificates);
}

namespace Velmar {
namespace Services {

namespace {

// The extra CA certificates the program may carry in its resources. It carries those that the
// public trust stores still hold (the EV root and the class 2 root); the others are distrusted or
// expired, and any subset works.
const char* const kCertificateResources[] = {
    ":/certificates/GeoTrust_Global_CA.cer",
    ":/certificates/AddTrust_External_CA.cer",
    ":/certificates/UserTrust_CA.cer",
    ":/certificates/PositiveSSL.cer",
    ":/certificates/DigiCertHighAssuranceCA3.cer",
    ":/certificates/DigiCertHighAssuranceEVRootCA.cer",
    ":/certificates/VeriSignG5.cer",
    ":/certificates/Entrust.cer",
    ":/certificates/PCA-3G2.pem",
    ":/certificates/TrustWave_dvca.cer",
    ":/certificates/gd-class2-root.cer",
    ":/certificates/valicert_class2_root.cer",
    ":/certificates/Equifax.cer",
    ":/certificates/VeriSignG3.cer",
    ":/certificates/Symantec Class 3 Secure Server CA - G4.cer",
    ":/certificates/VeriSign Class 3 Public Primary Certification Authority - G5.pem",
};

std::mutex gInstanceLock;
std::atomic<NetworkAccessManagerFactory*> gInstance {nullptr};

// Made owner-only, as a profile folder is; folders that exist keep their mode.
void makeOwnerOnlyFolder(const QString& path)
{
    if (QDir(path).exists())
        return;
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void appendMissing(QList<QSslCertificate>& list, const QList<QSslCertificate>& more)
{
    for (const QSslCertificate& certificate : more)
        if (!list.contains(certificate))
            list.append(certificate);
}

} // namespace

// The TLS set-up as a pool task that a waiting thread can also run itself: on a busy pool the
// first manager would otherwise wait behind unrelated work.
class NetworkAccessManagerFactory::SslSetupTask : public QRunnable {
public:
    explicit SslSetupTask(NetworkAccessManagerFactory* factory)
        : mFactory(factory)
    {
        setAutoDelete(false);
    }

    void run() override
    {
        mFactory->initializeSslConfig();
        std::lock_guard<std::mutex> lock(mLock);
        mDone = true;
        mDoneChanged.notify_all();
    }

    void waitUntilDone()
    {
        std::unique_lock<std::mutex> lock(mLock);
        mDoneChanged.wait(lock, [this] { return mDone; });
    }

private:
    NetworkAccessManagerFactory* mFactory;
    std::mutex mLock;
    std::condition_variable mDoneChanged;
    bool mDone = false;
};

NetworkAccessManagerFactory* NetworkAccessManagerFactory::instance()
{
    if (NetworkAccessManagerFactory* factory = gInstance.load())
        return factory;
    std::lock_guard<std::mutex> lock(gInstanceLock);
    if (!gInstance.load())
        gInstance.store(new NetworkAccessManagerFactory());
    return gInstance.load();
}

NetworkAccessManagerFactory::NetworkAccessManagerFactory()
{
    registerRestMetaTypes();
    qRegisterMetaType<Velmar::Services::NetworkAccessManager*>();
    // 1.
    mDiskCache = networkDiskCache();
    // 2.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // 3.
    mSharedCookieJar = new NetworkCookieJar(nullptr);
    // 4.
    mProxyFactory = new NetworkProxyFactory();
    // 5.
    mSslSetup = std::make_unique<SslSetupTask>(this);
    QThreadPool::globalInstance()->start(mSslSetup.get());
}

// Never reached in a program (the factory lives until the process ends).
NetworkAccessManagerFactory::~NetworkAccessManagerFactory()
{
    waitForSslSetup();
}

NetworkAccessManager* NetworkAccessManagerFactory::createNetworkAccessManager()
{
    // 1.
    waitForSslSetup();
    // 2.
    auto* manager = new NetworkAccessManager(nullptr);
    // 3.-5.
    manager->setCache(new QNetworkCacheProxy(&mCacheLock, mDiskCache));
    manager->setCookieJar(new QNetworkCookieJarProxy(&mCookieLock, mSharedCookieJar));
    manager->setProxyFactory(new QNetworkProxyFactoryProxy(mProxyFactory));
    // 6.
    emit networkAccessManagerCreated(manager);
    return manager;
}

NetworkCookieJar* NetworkAccessManagerFactory::sharedCookieJar() const
{
    return mSharedCookieJar;
}

void NetworkAccessManagerFactory::clearCache()
{
    if (!mDiskCache)
        return;
    std::lock_guard<std::mutex> lock(mCacheLock);
    mDiskCache->clear();
}

void NetworkAccessManagerFactory::waitForSslSetup()
{
    // A set-up that no pool thread has started yet runs here instead.
    if (QThreadPool::globalInstance()->tryTake(mSslSetup.get()))
        mSslSetup->run();
    mSslSetup->waitUntilDone();
}

QString NetworkAccessManagerFactory::cacheDirectory()
{
    const QString localAppData = QString::fromStdString(
        oslayer::KnownFolderPath(oslayer::CSIDL_LOCAL_APPDATA | oslayer::CSIDL_FLAG_CREATE));
    if (!localAppData.isEmpty())
        return localAppData + QStringLiteral("/Velmar/Web Cache");
    const QString fallBack = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                             + QStringLiteral("/Velmar/Web Cache");
    LOG_WARNING << "No local application data folder; the web cache is in " << fallBack;
    return fallBack;
}

QNetworkDiskCache* NetworkAccessManagerFactory::networkDiskCache()
{
    auto* cache = new SslSafeNetworkDiskCache(nullptr);
    const QString folder = cacheDirectory();
    // A folder that cannot be made is no reason to fail: the cache then keeps nothing.
    makeOwnerOnlyFolder(QFileInfo(folder).absolutePath());
    makeOwnerOnlyFolder(folder);
    cache->setCacheDirectory(folder);
    return cache;
}

void NetworkAccessManagerFactory::initializeSslConfig()
{
    // 1.-3.
    registerCertificateResources();
    for (const char* path : kCertificateResources)
        trustCertificatesFromFile(QString::fromUtf8(path));
    if (mExtraCaCertificates.isEmpty())
        return; // untouched, Qt keeps loading the system's CAs itself
    // 4. The extra CAs join the process-wide default list through QSslSocket's call, deprecated but
    // the only one that keeps Qt looking up the system's CAs in their folder as a handshake needs
    // one. A list set on a configuration (setCaCertificates or addCaCertificates) ends that look-up,
    // so the whole system store had to be read into the list: about 290 files, which held up the
    // first manager of every process by 0.2 to 0.6 s on a loaded machine.
    QList<QSslCertificate> missing;
    appendMissing(missing, mExtraCaCertificates);
    for (const QSslCertificate& held : QSslConfiguration::defaultConfiguration().caCertificates())
        missing.removeAll(held);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QSslSocket::addDefaultCaCertificates(missing);
    QT_WARNING_POP
}

void NetworkAccessManagerFactory::trustCertificatesFromFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    mExtraCaCertificates += QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

} // namespace Services
} // namespace Velmar
