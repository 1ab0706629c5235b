#include "ThinSetup/controllers/UpdateDownloadController.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/log/Logger.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>
#include <limits>
#include <memory>

namespace Velmar {
namespace ThinSetup {

namespace {

// What a stalled transfer waits before it fails when the setting gives no time.
constexpr int kDefaultInactivityTimeOutMs = 120000;
// What a reply holds before it stops reading from the network: the package streams to its file
// through a buffer of this size instead of piling up in memory between two reads.
constexpr qint64 kReadBufferSize = 1024 * 1024;

// Package addresses carry access tokens in their query; what is logged or reported stops at the
// path.
QString addressForLog(const QString& url)
{
    return QUrl(url, QUrl::TolerantMode)
        .toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// The Content-Length header as a base-10 number: -1 without the header, 0 when it is no number.
qint64 contentLength(const QNetworkReply* reply)
{
    if (!reply->hasRawHeader("Content-Length"))
        return -1;
    return reply->rawHeader("Content-Length").trimmed().toLongLong(nullptr, 10);
}

int inactivityTimeOut()
{
    const quint64 setting = static_cast<unsigned long long>(Services::readSetting(Services::SETTING_MaxTimeOutAllowed));
    if (setting == 0 || setting > static_cast<quint64>(std::numeric_limits<int>::max()))
        return kDefaultInactivityTimeOutMs;
    return static_cast<int>(setting);
}

QString megabytes(double bytes) { return QString::number(bytes / (1024.0 * 1024.0), 'f', 2); }

} // namespace

UpdateDownloadControllerJob::UpdateDownloadControllerJob(const QString& url, const QString& targetPath,
                                                         bool reportProgress)
    : url(url)
    , targetPath(targetPath)
    , partialPath(targetPath + QStringLiteral(".part"))
    , reportProgress(reportProgress)
    , startTime(QDateTime::currentMSecsSinceEpoch())
{
}

UpdateDownloadController::UpdateDownloadController(VelmarInstallDetails* installDetails)
    : mInstallDetails(installDetails)
{
    registerThinSetupMetaTypes();
}

UpdateDownloadController::~UpdateDownloadController()
{
    for (UpdateDownloadControllerJob* job : mJobs) {
        if (job->reply) {
            job->reply->disconnect(this);
            job->reply->abort();
            job->reply->deleteLater();
        }
        delete job;
    }
}

bool UpdateDownloadController::startFileDownload(QString url, QString targetPath, bool reportProgress)
{
    const QString shownUrl = addressForLog(url);
    LOG_EVENT << "Beginning download of url: " << shownUrl;
    auto job = std::make_unique<UpdateDownloadControllerJob>(url, targetPath, reportProgress);
    if (QFile::exists(job->partialPath) && !QFile::remove(job->partialPath)) {
        LOG_ERROR << "Unable to remove temp file: " << job->partialPath;
        return false;
    }
    if (QFile::exists(targetPath) && !QFile::remove(targetPath)) {
        LOG_ERROR << "Unable to remove file: " << targetPath;
        return false;
    }
    // Unbuffered, so that a write the disk refuses shows at once and not at the close.
    job->file.setFileName(job->partialPath);
    if (!job->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    if (reportProgress)
        GetTelemetryInterface()->Metric_THINSETUP_DOWNLOAD_START(shownUrl.toUtf8().constData());

    UpdateDownloadControllerJob* running = job.release();
    mJobs.append(running);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setOriginatingObject(running);
    // A server that stops sending must not hold the flow for ever.
    request.setTransferTimeout(inactivityTimeOut());
    // The file is the download's one copy: the package kept a second time in the user's HTTP
    // cache would take its size there for good.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    running->reply = Services::NetworkAccessManager::threadDefaultInstance()->get(request);
    running->reply->setReadBufferSize(kReadBufferSize);
    connect(running->reply, &QNetworkReply::readyRead, this, &UpdateDownloadController::downloadReadyRead);
    connect(running->reply, &QNetworkReply::finished, this, &UpdateDownloadController::downloadFinished);
    return true;
}

UpdateDownloadControllerJob* UpdateDownloadController::jobFor(QNetworkReply* reply) const
{
    auto* job = qobject_cast<UpdateDownloadControllerJob*>(reply->request().originatingObject());
    return mJobs.contains(job) ? job : nullptr;
}

void UpdateDownloadController::downloadReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) {
        LOG_ERROR << "Unknown signal sender.";
        return;
    }
    UpdateDownloadControllerJob* job = jobFor(reply);
    if (!job) {
        LOG_ERROR << "Unknown signal tag.";
        return;
    }
    receive(reply, job);
}

void UpdateDownloadController::receive(QNetworkReply* reply, UpdateDownloadControllerJob* job)
{
    if (reply->bytesAvailable() <= 0)
        return;
    const qint64 length = contentLength(reply);
    const QByteArray data = reply->readAll();
    if (job->failed)
        return;
    if (length > 0 && job->reportProgress)
        reportProgress(job, length, data.size());
    // A short write that set no error is retried with the rest, which either goes in or names
    // what the disk refuses.
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 step = job->file.write(data.constData() + written, data.size() - written);
        if (step <= 0)
            break;
        written += step;
    }
    if (written == data.size())
        return;
    ThinSetupError error(ThinSetupError::kDownloadError);
    error.code = job->file.error();
    THINSETUP_ERROR_CONTEXT(&error) << "IO error writing staged file: " << job->targetPath << " ; "
                                    << job->file.errorString();
    // Nothing more can be kept: the transfer stops here and its end only winds it up, so that
    // the flow hears of the failure once. The unfinished file goes before the flow hears of it:
    // a flow that ends the program then still leaves the room free.
    job->failed = true;
    job->file.close();
    QFile::remove(job->partialPath);
    emit fileDownloadFailed(error);
    QMetaObject::invokeMethod(reply, "abort", Qt::QueuedConnection);
}

// At most about one signal per whole percent; a file still empty always gives one.
void UpdateDownloadController::reportProgress(UpdateDownloadControllerJob* job, qint64 length, qint64 received)
{
    const qint64 size = job->file.size();
    const float whole = static_cast<float>(length);
    const float before = static_cast<float>(size) / whole * 100.0f;
    const float after = static_cast<float>(size + received) / whole * 100.0f;
    if (std::floor(after) <= std::floor(before) && size != 0)
        return;
    LOG_EVENT << "Received " << after << "% of " << length << " bytes for " << addressForLog(job->url);
    ThinSetupInstallationProgress progress;
    progress.state = ThinSetupInstallationProgress::kInProgress;
    progress.progressType = 0;
    progress.value = after;
    emit downloadProgressUpdated(progress);
}

void UpdateDownloadController::downloadFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) {
        LOG_ERROR << "Unknown signal sender.";
        return;
    }
    UpdateDownloadControllerJob* job = jobFor(reply);
    if (!job) {
        LOG_ERROR << "Unknown signal tag.";
        ThinSetupError error(ThinSetupError::kDownloadError);
        error.code = reply->error();
        THINSETUP_ERROR_CONTEXT(&error) << "Download of UNKNOWN failed with error code " << error.code;
        emit fileDownloadFailed(error);
        reply->deleteLater();
        return;
    }
    receive(reply, job);
    // A refused write already closed and removed the unfinished file when it was reported.
    if (job->failed) {
        release(reply, job);
        return;
    }

    const qint64 length = contentLength(reply);
    const qint64 expected = length >= 0 ? length : job->file.size();
    job->file.close();
    const qint32 networkError = reply->error();
    const qint32 status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (networkError != QNetworkReply::NoError || status != 200) {
        ThinSetupError error(ThinSetupError::kDownloadError);
        error.code = networkError <= 200 ? networkError : status;
        THINSETUP_ERROR_CONTEXT(&error) << "Download of " << addressForLog(job->url) << " failed with error code "
                                        << networkError << ":" << status;
        fail(job, error);
    } else if (expected == job->file.size()) {
        finishSuccessfully(job);
    } else {
        ThinSetupError error(ThinSetupError::kDownloadError);
        error.code = 0;
        THINSETUP_ERROR_CONTEXT(&error) << "Download of " << addressForLog(job->url) << " was incomplete.";
        fail(job, error);
    }
    release(reply, job);
}

void UpdateDownloadController::finishSuccessfully(UpdateDownloadControllerJob* job)
{
    const qint64 size = job->file.size();
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - job->startTime;
    qint64 seconds = 0;
    if (job->startTime != 0) {
        seconds = elapsed / 1000;
        if (seconds == 0 && elapsed > 0)
            seconds = 1;
    }
    const qint64 rate = seconds > 0 ? size / seconds : 0;
    const QString shownUrl = addressForLog(job->url);
    LOG_EVENT << "Completed download of " << shownUrl << " successfully. (" << megabytes(size) << " MB @ "
              << megabytes(rate) << " MB/s)";
    // A file complete under its temporary name is no download the flow can use.
    QFile partial(job->partialPath);
    if (!partial.rename(job->targetPath)) {
        ThinSetupError error(ThinSetupError::kDownloadError);
        error.code = partial.error();
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to rename " << job->partialPath << " to " << job->targetPath
                                        << " ; " << partial.errorString();
        fail(job, error);
        return;
    }
    if (job->reportProgress) {
        GetTelemetryInterface()->Metric_THINSETUP_DOWNLOAD_SUCCESS(shownUrl.toUtf8().constData(),
                                                                   static_cast<unsigned int>(size),
                                                                   static_cast<unsigned int>(seconds),
                                                                   static_cast<unsigned int>(rate));
    }
    emit fileDownloadComplete(job->targetPath);
}

void UpdateDownloadController::fail(UpdateDownloadControllerJob* job, ThinSetupError& error)
{
    QFile::remove(job->partialPath);
    emit fileDownloadFailed(error);
}

void UpdateDownloadController::release(QNetworkReply* reply, UpdateDownloadControllerJob* job)
{
    reply->deleteLater();
    job->reply = nullptr;
    mJobs.removeOne(job);
    delete job;
}

} // namespace ThinSetup
} // namespace Velmar
