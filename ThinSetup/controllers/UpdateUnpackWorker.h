#pragma once

#include "ThinSetup/controllers/UnpackedFiles.h"
#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/zip/zipReader.h"

#include <QObject>
#include <QString>

#include <mutex>

namespace Velmar {
namespace ThinSetup {

// Unpacks one package zip into a folder, on the thread it was moved to. Entry names come from
// the downloaded package: each must name a plain path below the folder, and every file and folder
// is made without following a link, so that nothing planted in the staging tree can steer a
// write out of it.
class UpdateUnpackWorker : public QObject {
    Q_OBJECT

public:
    UpdateUnpackWorker(const QString& zipPath, const QString& destinationFolder);
    ~UpdateUnpackWorker() override;

    // What the finished unpack wrote; taken once `unpackFinished` was delivered.
    UnpackedFiles takeUnpackedFiles();

    // The worker is made on the controller's thread, used on the unpack thread and its results
    // read back on the first one; Qt's posted-event queue orders those steps, but in a way
    // ThreadSanitizer cannot see. This lock, held while the controller hands the worker over and
    // taken at each hand-over after, states that order in the open.
    static std::mutex& handOverLock();

    Q_INVOKABLE void doUnpack();

signals:
    void unpackFinished();
    void unpackError(int code, QString text);
    void unpackProgressUpdated(Velmar::ThinSetup::ThinSetupInstallationProgress progress);

protected:
    bool event(QEvent* event) override;

private:
    // One entry, written on an unpack thread.
    struct UnpackJob {
        int index = 0;
        bool headerRead = false;
        ZipEntry entry; // its header, read before the jobs start
        bool directory = false;
        QString failure; // what the unpack fails with, when the entry could not be written
        int code = -1;   // with it: the system's error when the system refused the write, else -1
        QByteArray sha256;
    };
    static constexpr size_t kUnpackThreads = 4;

    // Signals leave under the hand-over lock, which the controller takes before it reads them.
    void fail(int code, const QString& text);
    // `data` is the package's read-only view of its file, whose read pages may leave the process.
    bool unpack(const uchar* data, qint64 length);
    // Makes the entry's folder or file and writes it; false with the job's failure set.
    bool writeEntry(const zipReader& reader, int destinationFd, UnpackJob& job) const;
    void reportProgress(qint64 done, qint64 size, qint64 total, int index, int count);

    QString mZipPath;
    QString mDestinationFolder;
    UnpackedFiles mUnpackedFiles;
};

} // namespace ThinSetup
} // namespace Velmar
