#pragma once

#include "ThinSetup/controllers/UnpackedFiles.h"
#include "ThinSetup/util/ThinSetupContainers.h"

#include <QObject>
#include <QString>
#include <QThread>

namespace Velmar {
namespace ThinSetup {

class UpdateUnpackWorker;
class VelmarInstallDetails;

// Unpacks the client package into the staged-update folder on a thread of its own and keeps
// what every written file's CRC-32 and size are, for the staged data's CRC map.
class UpdateUnpackController : public QObject {
    Q_OBJECT

public:
    explicit UpdateUnpackController(VelmarInstallDetails* installDetails);
    ~UpdateUnpackController() override;

    // The result arrives as updateUnpackComplete or updateUnpackError.
    void startUnpackStagedUpdateZip(const QString& zipPath, const QString& version);
    UnpackedFiles getUnpackedFiles() const { return mUnpackedFiles; }

signals:
    void unpackProgressUpdated(Velmar::ThinSetup::ThinSetupInstallationProgress progress);
    void updateUnpackComplete(QString version);
    void updateUnpackError(int code, QString text);

protected:
    bool event(QEvent* event) override;

private slots:
    void onUnpackWorkerFinished();
    void onUnpackWorkerError(int code, QString text);

private:
    void endWorker();

    VelmarInstallDetails* mInstallDetails;
    QThread mUnpackThread;
    QString mZipPath;
    QString mVersion;
    UnpackedFiles mUnpackedFiles;
    UpdateUnpackWorker* mWorker = nullptr;
    bool mThreadExiting = false;
};

} // namespace ThinSetup
} // namespace Velmar
