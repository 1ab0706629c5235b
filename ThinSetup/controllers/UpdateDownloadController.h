#pragma once

#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupError.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

class QNetworkReply;

namespace Velmar {
namespace ThinSetup {

class VelmarInstallDetails;

// One transfer: streamed into "<target>.part", renamed to the target once it is complete.
class UpdateDownloadControllerJob : public QObject {
    Q_OBJECT

public:
    UpdateDownloadControllerJob(const QString& url, const QString& targetPath, bool reportProgress);

    QString url;
    QString targetPath;
    QString partialPath;
    QFile file;
    QNetworkReply* reply = nullptr;
    bool reportProgress = false;
    qint64 startTime = 0;
    // The transfer failed while it ran (a write error): reported once, then only wound up.
    bool failed = false;
};

// Downloads single files over HTTP for the install flow: the licence agreement and the client
// package. Lives on the flow's thread, whose network access manager delivers the replies.
class UpdateDownloadController : public QObject {
    Q_OBJECT

public:
    explicit UpdateDownloadController(VelmarInstallDetails* installDetails);
    ~UpdateDownloadController() override;

    // True when the request was sent; a false result is followed by no signal.
    bool startFileDownload(QString url, QString targetPath, bool reportProgress);

signals:
    void fileDownloadComplete(QString targetPath);
    void fileDownloadFailed(Velmar::ThinSetup::ThinSetupError error);
    void downloadProgressUpdated(Velmar::ThinSetup::ThinSetupInstallationProgress progress);

public slots:
    void downloadReadyRead();
    void downloadFinished();

private:
    UpdateDownloadControllerJob* jobFor(QNetworkReply* reply) const;
    void receive(QNetworkReply* reply, UpdateDownloadControllerJob* job);
    void reportProgress(UpdateDownloadControllerJob* job, qint64 length, qint64 received);
    void finishSuccessfully(UpdateDownloadControllerJob* job);
    void fail(UpdateDownloadControllerJob* job, ThinSetupError& error);
    void release(QNetworkReply* reply, UpdateDownloadControllerJob* job);

    [[maybe_unused]] VelmarInstallDetails* mInstallDetails;
    QList<UpdateDownloadControllerJob*> mJobs;
};

} // namespace ThinSetup
} // namespace Velmar
