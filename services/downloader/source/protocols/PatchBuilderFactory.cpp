#include "services/downloader/source/protocols/PatchBuilderFactory.h"

#include "services/downloader/ContentPackageConstants.h"
#include "services/downloader/DownloadErrorInfo.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/log/Logger.h"

#include <QCoreApplication>
#include <QThread>

namespace Velmar {
namespace Downloader {

namespace {
PatchBuilderFactory* gPatchBuilderFactory = nullptr;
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
    builder->requestStop();
    connect(builder, &QObject::destroyed, factory, &PatchBuilderFactory::onPatchBuilderInstanceDestroyed,
        Qt::QueuedConnection);
    builder->deleteLater();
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
