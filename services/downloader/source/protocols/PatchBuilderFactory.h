#pragma once
// Makes each patch builder on a thread of its own, "PatchBuilder Thread", and ends that thread
// once the builder is gone. One factory per process, made on first use.

#include "services/downloader/source/protocols/PatchBuilder.h"

#include <QMap>
#include <QObject>

class QThread;

namespace Velmar {
namespace Downloader {

class PatchBuilderFactory : public QObject {
    Q_OBJECT

public:
    static PatchBuilder* Create(const QString& rootPath, const QString& productId, const QString& gameTitle,
        const PatchBuilder::SessionWeakRef& sessionRef, bool deferLocalCopy, bool batchDownload);
    // Stops the builder and deletes it on its thread; the thread ends after it.
    static void Destroy(PatchBuilder* builder);
    // From a builder's destructor, on its thread: the factory ends the builder's thread.
    static void builderDestroyed(QObject* builder);

public slots:
    void onPatchBuilderInstanceDestroyed(QObject* builder);

private:
    PatchBuilderFactory();
    static PatchBuilderFactory* instanceLocked();

    QMap<QObject*, QThread*> mThreads;
};

} // namespace Downloader
} // namespace Velmar
