#include "ThinSetup/controllers/UpdateUnpackController.h"

#include "ThinSetup/controllers/UpdateUnpackWorker.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include <QDir>
#include <QEvent>
#include <QMetaEnum>

namespace Velmar {
namespace ThinSetup {

UpdateUnpackController::UpdateUnpackController(VelmarInstallDetails* installDetails)
    : mInstallDetails(installDetails)
{
    registerThinSetupMetaTypes();
    mUnpackThread.setObjectName(QStringLiteral("ThinSetupUnpack"));
}

// What the worker's signals carry was written on the unpack thread.
bool UpdateUnpackController::event(QEvent* event)
{
    if (event->type() == QEvent::MetaCall) {
        UpdateUnpackWorker::handOverLock().lock();
        UpdateUnpackWorker::handOverLock().unlock();
    }
    return QObject::event(event);
}

UpdateUnpackController::~UpdateUnpackController()
{
    mUnpackThread.quit();
    mUnpackThread.wait();
}

void UpdateUnpackController::startUnpackStagedUpdateZip(const QString& zipPath, const QString& version)
{
    mZipPath = zipPath;
    mVersion = version;
    mUnpackedFiles.clear();
    // A thread told to exit may not have left its loop yet; a call queued to it now would be lost.
    if (mThreadExiting) {
        mUnpackThread.wait();
        mThreadExiting = false;
    }
    if (!mUnpackThread.isRunning())
        mUnpackThread.start(QThread::InheritPriority);

    const QString destination = mInstallDetails->getStagedUpdatePath() + QDir::separator();
    LOG_EVENT << "Unpacking staged update: " << version << " file: " << zipPath << " to location: " << destination;
    if (!QDir(destination).exists()) {
        const ThinSetupError error = PlatformHelpers::createFolderPath(destination);
        if (!error.isNoError()) {
            LOG_WARNING << "Unable to create unpack folder: " << destination;
            const QMetaEnum types = QMetaEnum::fromType<ThinSetupError::value>();
            emit updateUnpackError(error.type, QString::fromLatin1(types.valueToKey(error.type)));
            return;
        }
        LOG_EVENT << "Created unpack folder: " << destination;
    }

    std::lock_guard<std::mutex> handOver(UpdateUnpackWorker::handOverLock());
    mWorker = new UpdateUnpackWorker(zipPath, destination);
    mWorker->moveToThread(&mUnpackThread);
    connect(mWorker, &UpdateUnpackWorker::unpackFinished, this, &UpdateUnpackController::onUnpackWorkerFinished,
            Qt::QueuedConnection);
    connect(mWorker, &UpdateUnpackWorker::unpackProgressUpdated, this, &UpdateUnpackController::unpackProgressUpdated,
            Qt::QueuedConnection);
    connect(mWorker, &UpdateUnpackWorker::unpackError, this, &UpdateUnpackController::onUnpackWorkerError,
            Qt::QueuedConnection);
    QMetaObject::invokeMethod(mWorker, "doUnpack", Qt::QueuedConnection);
}

// The worker is deleted on its own thread, where it may still be returning from doUnpack; the
// thread deletes it at the latest as it ends.
void UpdateUnpackController::endWorker()
{
    if (mWorker) {
        mWorker->deleteLater();
        mWorker = nullptr;
    }
    if (mUnpackThread.isRunning()) {
        mUnpackThread.exit(0);
        mThreadExiting = true;
    }
}

void UpdateUnpackController::onUnpackWorkerFinished()
{
    if (mWorker)
        mUnpackedFiles = mWorker->takeUnpackedFiles();
    endWorker();
    LOG_EVENT << "Unpacking staged update: " << mVersion << " file: " << mZipPath << " complete.";
    emit updateUnpackComplete(mVersion);
}

void UpdateUnpackController::onUnpackWorkerError(int code, QString text)
{
    endWorker();
    LOG_ERROR << "Unpacking failed.  Update version: " << mVersion << " File: " << mZipPath << " Error: " << code
              << " Description: " << text;
    emit updateUnpackError(code, text);
}

} // namespace ThinSetup
} // namespace Velmar
