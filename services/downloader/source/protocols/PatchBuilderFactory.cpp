#include "services/downloader/source/protocols/PatchBuilderFactory.h"

#include "services/downloader/ContentPackageConstants.h"
#include "services/downloader/DownloadErrorInfo.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/log/Logger.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

namespace Velmar {
namespace Downloader {

namespace {
PatchBuilderFactory* gPatchBuilderFactory = nullptr;
// Destroy() posts a builder's delete under this lock; the builder's destructor takes it.
std::mutex gBuilderHandOver;
} // namespace

PatchBuilderFactory::PatchBuilderFactory()
{
    qRegisterMetaType<PackageFileEntry*>("PackageFileEntry*");
    qRegisterMetaType<PatchBuilderFileMetadataQList>("PatchBuilderFileMetadataQList");
    qRegisterMetaType<PatchBuilderFileMetadataQList>("Velmar::Downloader::PatchBuilderFileMetadataQList");
    qRegisterMetaType<DiffFileId>("DiffFileId");
    qRegisterMetaType<DiffFileError>("DiffFileError");
    qRegisterMetaType<DiffFileErrorList>("DiffFileErrorList");
    DownloadErrorInfo::registerMetaType();
    qRegisterMetaType<RequestId>("RequestId");
    // The factory's slot runs on the thread that owns it: the application's, when there is one.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
}

PatchBuilderFactory* PatchBuilderFactory::instanceLocked()
{
    if (!gPatchBuilderFactory)
        gPatchBuilderFactory = new PatchBuilderFactory; // lives as long as the process
    return gPatchBuilderFactory;
}

PatchBuilder* PatchBuilderFactory::Create(const QString& rootPath, const QString& productId, const QString& gameTitle,
    const PatchBuilder::SessionWeakRef& sessionRef, bool deferLocalCopy, bool batchDownload)
{
    std::lock_guard<std::mutex> lock(gPatchBuilderFactoryLock);
    PatchBuilderFactory* factory = instanceLocked();
    PatchBuilder* builder = new PatchBuilder(rootPath, productId, gameTitle, sessionRef, deferLocalCopy, batchDownload);
    QThread* thread = new QThread; // deleted by onPatchBuilderInstanceDestroyed
    thread->setObjectName(QStringLiteral("PatchBuilder Thread"));
    factory->mThreads.insert(builder, thread);
    thread->start(QThread::InheritPriority);
    builder->moveToThread(thread);
    return builder;
}

void PatchBuilderFactory::Destroy(PatchBuilder* builder)
{
    PatchBuilderFactory* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(gPatchBuilderFactoryLock);
        factory = instanceLocked();
    }
    if (!builder) {
        factory->onPatchBuilderInstanceDestroyed(nullptr);
        return;
    }
    // Its destructor tells the factory (builderDestroyed), which then ends its thread. The delete
    // is handed to the builder's thread under a lock its destructor takes too: Qt's queue hands it
    // over under a lock ThreadSanitizer does not see.
    std::lock_guard<std::mutex> handOver(gBuilderHandOver);
    builder->requestStop();
    builder->deleteLater();
}

void PatchBuilderFactory::builderDestroyed(QObject* builder)
{
    // Posted by name rather than through a connection to the builder's destroyed(): a connection
    // made on the caller's thread is published to the factory's under Qt's own lock, which
    // ThreadSanitizer does not see, so the slot object it carries would read as racing.
    {
        std::lock_guard<std::mutex> handedOver(gBuilderHandOver);
    }
    PatchBuilderFactory* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(gPatchBuilderFactoryLock);
        if (!gPatchBuilderFactory || !gPatchBuilderFactory->mThreads.contains(builder))
            return;
        factory = gPatchBuilderFactory;
    }
    QMetaObject::invokeMethod(factory, "onPatchBuilderInstanceDestroyed", Qt::QueuedConnection,
                              Q_ARG(QObject*, builder));
}

void PatchBuilderFactory::onPatchBuilderInstanceDestroyed(QObject* builder)
{
    if (!builder) {
        LOG_WARNING << "Unable to clean up patch builder thread!";
        return;
    }
    QThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(gPatchBuilderFactoryLock);
        thread = mThreads.take(builder);
    }
    if (!thread)
        return;
    thread->exit(0);
    thread->wait();
    delete thread;
}

} // namespace Downloader
} // namespace Velmar
