#include "PackageTestOwner.h"

#include <QMetaObject>

using namespace Velmar::Downloader;

namespace DownloaderTest {

PackageTestOwner::PackageTestOwner(ContentProtocolPackage* protocol, bool finalizeWhenFinished)
    : mProtocol(protocol)
    , mLog(protocol)
    , mFinalizeWhenFinished(finalizeWhenFinished)
{
    // On the protocol's thread, as the service's queued slots run on its own: each answers with
    // the next call, queued again.
    const auto direct = Qt::DirectConnection;
    connect(
        protocol, &IContentProtocol::Initialized, this,
        [this] {
            if (mChaining)
                invoke("GetContentLength");
        },
        direct);
    connect(
        protocol, &IContentProtocol::ContentLength, this,
        [this](qint64, qint64) {
            if (mChaining)
                invoke("Start");
        },
        direct);
    connect(
        protocol, &IContentProtocol::Finished, this,
        [this] {
            if (mChaining && mFinalizeWhenFinished)
                invoke("Finalize");
        },
        direct);
    // A call through a lock that ThreadSanitizer sees, so that the connections made here (and any
    // made before, such as a log recorder's) are published to the protocol's thread.
    onProtocolThread(protocol, [] {});
}

PackageTestOwner::~PackageTestOwner()
{
    // The connections end with this object, their context; the protocol may be gone already.
    mChaining = false;
}

void PackageTestOwner::invoke(const char* method)
{
    QMetaObject::invokeMethod(mProtocol, method, Qt::QueuedConnection);
}

void PackageTestOwner::install(const QString& url, const QString& unpackPath, bool disc)
{
    mChaining = true;
    QMetaObject::invokeMethod(mProtocol, "Initialize", Qt::QueuedConnection, Q_ARG(QString, url),
                              Q_ARG(QString, unpackPath), Q_ARG(bool, disc));
}

void PackageTestOwner::initialize(const QString& url, const QString& unpackPath, bool disc)
{
    mChaining = false;
    QMetaObject::invokeMethod(mProtocol, "Initialize", Qt::QueuedConnection, Q_ARG(QString, url),
                              Q_ARG(QString, unpackPath), Q_ARG(bool, disc));
}

void PackageTestOwner::getContentLength()
{
    mChaining = false;
    invoke("GetContentLength");
}

void PackageTestOwner::start()
{
    mChaining = false;
    invoke("Start");
}

void PackageTestOwner::finalize()
{
    invoke("Finalize");
}

void PackageTestOwner::pause(bool forced)
{
    QMetaObject::invokeMethod(mProtocol, "Pause", Qt::QueuedConnection, Q_ARG(bool, forced));
}

void PackageTestOwner::resume()
{
    invoke("Resume");
}

void PackageTestOwner::cancel()
{
    invoke("Cancel");
}

void PackageTestOwner::retry()
{
    invoke("Retry");
}

} // namespace DownloaderTest
