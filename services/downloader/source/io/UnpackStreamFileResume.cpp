// The recovery side of an unpack file: the decompressor state file, taking up a destination left
// by an earlier run, clean-up, and the per-chunk diagnostics.

#include "services/downloader/source/io/UnpackStreamFile.h"

#include "services/downloader/CRCMap.h"
#include "services/downloader/source/io/ContentTagUtility.h"
#include "services/downloader/source/io/DeflateStreamDecompressor.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/platform/PlatformServiceIdentity.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Downloader {

using ZLibDecompressor::DeflateStreamDecompressor;

namespace {
constexpr int kTelemetryTextLimit = 3095;
constexpr int kLogTextLimit = 1023;
} // namespace

QString UnpackStreamFile::GetDecompressorFilename(const QString& path)
{
    if (!path.contains(QLatin1Char('~')))
        return path + QStringLiteral("_stream");
    int split = path.lastIndexOf(QLatin1Char('/'));
    if (split < 0)
        split = path.lastIndexOf(QLatin1Char('\\'));
    const QString folder = path.left(split + 1);
    QString name = path.mid(split + 1);
    name.replace(QLatin1Char('~'), QLatin1Char('_'));
    return folder + QStringLiteral("s_t_r_") + name + QStringLiteral("_stream");
}

bool UnpackStreamFile::PeekProcessedBytes(const QString& path, UnpackType::code method, qint64& processed)
{
    if (!::EnvUtils::GetFileDetailsNative(path, processed))
        return false;
    if (method != UnpackType::Deflate)
        return true;
    const QString statePath = GetDecompressorFilename(path);
    if (QFileInfo::exists(statePath)) {
        DeflateStreamDecompressor decompressor;
        if (decompressor.ResumeStream(statePath) == 0) {
            processed = static_cast<qint64>(decompressor.GetTotalInputBytesProcessed());
            return true;
        }
    }
    processed = 0;
    return false;
}

qint32 UnpackStreamFile::tryResume()
{
    removeInterruptedSave();
    qint64 onDisk = 0;
    if (!::EnvUtils::GetFileDetailsNative(mFilePath, onDisk))
        return 0;
    mSaved = onDisk;
    if (mSaved == mTotalUnpacked) {
        LOG_DEBUG << "No need to resume already completed file: " << mFilePath;
        mProcessed = mTotalPacked;
        return UnpackError::AlreadyCompleted;
    }
    bool restarted = false;
    if (mSaved > mTotalUnpacked) {
        LOG_ERROR << "File was larger than expected, restarting: " << mFilePath << " Saved: " << mSaved
                  << " Total: " << mTotalUnpacked;
        mSaved = 0;
        mProcessed = 0;
        ClobberFiles();
        redownload(mFilePath, "RESUME_FAIL_TOO_LARGE", 0);
        restarted = true;
    }
    if (!restarted && mMethod == UnpackType::Deflate) {
        const QString statePath = GetDecompressorFilename(mFilePath);
        if (!QFileInfo::exists(statePath)) {
            LOG_WARNING << "A decompressor should exist but didn't.  Redownloading: " << mFilePath;
            redownload(mFilePath, "RESUME_FAIL_DECOMP_MISSING", 0);
            ResetUnpackFileProgress();
        } else {
            mDecompressor.reset(new DeflateStreamDecompressor());
            const int status = mDecompressor->ResumeStream(statePath);
            if (status != 0) {
                LOG_ERROR << "Decompression Stream Resume failed with zlib status code: " << status
                          << " For file: " << mFilePath;
                redownload(statePath, "RESUME_FAIL", status);
                deleteDecompressor();
                ResetUnpackFileProgress();
            } else {
                const qint64 input = static_cast<qint64>(mDecompressor->GetTotalInputBytesProcessed());
                const qint64 output = static_cast<qint64>(mDecompressor->GetTotalOutputBytes());
                LOG_DEBUG << "Loaded Stream file for: \"" << statePath << "\" : Compressed_Bytes_Downloaded:" << input
                          << " Bytes_On_Disk:" << onDisk << " Bytes_Confirmed:" << output
                          << " Redownloading_Unconfirmed_Bytes: " << (onDisk - output);
                immediateError(QStringLiteral("ResumeFile"), statePath, Q_FUNC_INFO, __LINE__);
                mProcessed = input;
                mSaved = output;
                if (!(input < mTotalPacked && output <= mTotalUnpacked && output <= onDisk)) {
                    deleteDecompressor();
                    LOG_ERROR << "Discarded invalid stream file: " << statePath << " Processed: " << mProcessed
                              << " PackedTotal: " << mTotalPacked << " Saved: " << mSaved
                              << " UnpackedTotal: " << mTotalUnpacked << " BytesOnDisk: " << onDisk;
                    immediateError(QStringLiteral("ResumeFile_StreamRecompInvalid"),
                                   QStringLiteral("File=%1,Processed=%2,TotalPacked=%3,Saved=%4,TotalUnpacked=%5,"
                                                  "BytesOnDisk=%6")
                                       .arg(statePath)
                                       .arg(mProcessed)
                                       .arg(mTotalPacked)
                                       .arg(mSaved)
                                       .arg(mTotalUnpacked)
                                       .arg(onDisk),
                                   Q_FUNC_INFO, __LINE__);
                    if (!QFile::remove(statePath)) {
                        LOG_ERROR << "Unable to remove invalid stream file: " << statePath;
                        immediateError(QStringLiteral("ResumeFile_StreamRecompDeleteFail"),
                                       QStringLiteral("File=%1,OSError=%2")
                                           .arg(statePath)
                                           .arg(Services::PlatformService::lastSystemResultCode()),
                                       Q_FUNC_INFO, __LINE__);
                    }
                    ResetUnpackFileProgress();
                }
            }
        }
    } else if (!restarted) {
        mProcessed = mSaved;
    }

    if (mExpectedCrc != 0 && mSaved > 0) {
        LOG_DEBUG << "Regenerating CRC for partial file: " << mFilePath;
        const quint32 reg = CRCMap::CalculateCRCForFile(mFilePath, mSaved, false);
        if (reg == 0xFFFFFFFF) {
            LOG_WARNING << "Unable to regenerate CRC.  Redownloading.";
            immediateError(QStringLiteral("ResumeFile_PartialCRCRegenFail"),
                           QStringLiteral("File=%1,FileBytes=%2,ConfirmedBytes=%3,ExpectedCRC=%4,OSResult=%5")
                               .arg(mFilePath)
                               .arg(onDisk)
                               .arg(mSaved)
                               .arg(mExpectedCrc)
                               .arg(Services::PlatformService::lastSystemResultCode()),
                           Q_FUNC_INFO, __LINE__);
            ResetUnpackFileProgress();
        } else {
            mCrcRegister = reg;
            if (mMethod != UnpackType::Deflate && !mContentTags.isEmpty() && !mTagWriter) {
                mTagWriter.reset(new ContentTagUtility());
                mTagWriter->Begin(mContentTags, mFilePath, mTotalUnpacked);
                mTagWriter->Resume(mCrcRegister);
            }
        }
    }
    return 0;
}

void UnpackStreamFile::SaveDecompressor()
{
    if (mDecompressor)
        mDecompressor->SaveStream(GetDecompressorFilename(mFilePath));
}

void UnpackStreamFile::Cleanup(bool discard)
{
    closeDestination();
    if (discard) {
        ClobberFiles();
    } else if (mDecompressor && isPartial() && !mAbandoned) {
        LOG_DEBUG << "Saving decompressor on shutdown for: " << mFilePath;
        immediateError(QStringLiteral("SavingDecomp"), mFilePath, Q_FUNC_INFO, __LINE__);
        SaveDecompressor();
    }
    deleteDecompressor();
    mTagWriter.reset();
}

bool UnpackStreamFile::removeOne(const QString& path, bool stateFile)
{
    // Whatever is at the name, a link included: a link is removed itself, never what it names.
    // One look, as every new destination is cleared this way before it is made.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    QFile file(path);
    LOG_ERROR << "Deleting: " << path;
    immediateError(stateFile ? QStringLiteral("ClobberFiles_DeleteStreamRecompFile")
                             : QStringLiteral("ClobberFiles_DeleteBaseFile"),
                   path, Q_FUNC_INFO, __LINE__);
    if (file.remove())
        return true;
    const QByteArray context = stateFile ? "ClobberFiles_DeleteStreamRecompFile" : "ClobberFiles_DeleteBaseFile";
    LOG_ERROR << (stateFile ? "Unable to delete invalid stream recomposition file: " : "Unable to delete invalid file: ")
              << path << " OS Result: " << static_cast<int>(file.error());
    GetTelemetryInterface()->Metric_ERROR_DELETE_FILE((context + "_error").constData(), path.toUtf8().constData(),
                                                      file.error());
    const QFileDevice::Permissions permissions = file.permissions();
    if (!(permissions & QFileDevice::WriteUser) && file.setPermissions(permissions | QFileDevice::WriteUser) &&
        file.remove()) {
        LOG_WARNING << (stateFile ? "Successfully deleted stream file after adjusting permissions: "
                                  : "Successfully deleted file after adjusting permissions: ")
                    << path;
        GetTelemetryInterface()->Metric_ERROR_DELETE_FILE((context + "_retrysuccess").constData(),
                                                          path.toUtf8().constData(), 0);
        return true;
    }
    LOG_ERROR << (stateFile ? "Still unable to delete invalid stream file after adjusting permissions: "
                            : "Still unable to delete invalid file after adjusting permissions: ")
              << path << " OS Result: " << static_cast<int>(file.error());
    GetTelemetryInterface()->Metric_ERROR_DELETE_FILE((context + "_retryerror").constData(), path.toUtf8().constData(),
                                                      file.error());
    return false;
}

void UnpackStreamFile::ClobberFiles()
{
    removeOne(mFilePath, false);
    removeOne(GetDecompressorFilename(mFilePath), true);
    removeInterruptedSave();
}

// A save is written beside the state file and renamed over it; a process that died in between
// left the new state beside the old one. Only the renamed state counts: resuming from what it
// confirms is always sound, while the one beside may be torn and is no part of the entry. It is
// removed wherever the entry is taken up again or its files go, so it is never left for good.
void UnpackStreamFile::removeInterruptedSave() const
{
    ::unlink(QFile::encodeName(DeflateStreamDecompressor::PartialStatePath(GetDecompressorFilename(mFilePath)))
                 .constData());
}

void UnpackStreamFile::ResetUnpackFileProgress()
{
    mSaved = 0;
    mProcessed = 0;
    ClobberFiles();
}

QString UnpackStreamFile::escapeDiagnosticText(const QString& text)
{
    QString out(text);
    out.replace(QLatin1Char('['), QLatin1Char('+'));
    out.replace(QLatin1Char(']'), QLatin1Char('+'));
    out.replace(QLatin1Char('='), QLatin1Char('~'));
    out.replace(QLatin1Char(';'), QLatin1Char('$'));
    out.replace(QLatin1Char(':'), QLatin1Char('_'));
    return out;
}

void UnpackStreamFile::recordChunk(const DownloadChunkDiagnosticInfo& diagnostics)
{
    if (mSourceUrl.isEmpty()) {
        mSourceUrl = diagnostics.urlPath;
        mHostName = diagnostics.sessionHost;
    }
    const ChunkDiagnosticRecord& record = diagnostics.record;
    mRecordsByAddress[diagnostics.servingHost].append(record);
    if (mLastRecord.rangeEnd != 0) {
        qint64 distance = 0;
        const int kind = mLastRecord.compareStart(record.rangeStart, distance);
        if (kind != 0) {
            const QString text = QStringLiteral("Unpack chunk alignment error detected: %1 - %2 exists.  Bytes: %3 "
                                                "Previous: %4 Current: %5")
                                     .arg(diagnostics.urlPath, kind == 1 ? QStringLiteral("GAP") : QStringLiteral("OVERLAP"))
                                     .arg(distance)
                                     .arg(mLastRecord.toString(), record.toString());
            GetTelemetryInterface()->Metric_DL_DATA_ERROR(mProductId.toUtf8().constData(),
                                                          kind == 1 ? "ChunkAlignmentGap" : "ChunkAlignmentOverlap",
                                                          text.toUtf8().constData(), __FILE__, __LINE__);
            LOG_ERROR << text;
        }
    }
    mLastRecord = record;
}

void UnpackStreamFile::DumpDiagnosticData()
{
    if (mRecordsByAddress.isEmpty())
        return;
    const QString uid = QString::fromLatin1(
        QCryptographicHash::hash(QUuid::createUuid().toString().toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    const QString head = escapeDiagnosticText(QStringLiteral("Dump;[UID=%1]Content;[ID=%2][File=%3]")
                                                  .arg(uid, escapeDiagnosticText(mProductId),
                                                       QFileInfo(mSourceUrl).fileName()));
    LOG_WARNING << "################# Begin Downloader Diagnostic Data Dump #################";
    for (auto it = mRecordsByAddress.constBegin(); it != mRecordsByAddress.constEnd(); ++it) {
        QStringList setAside;
        const QString host = escapeDiagnosticText(QStringLiteral("Host;[Name=%1][IP=%2]").arg(mHostName, it.key()));
        QString telemetry;
        QString log;
        for (const ChunkDiagnosticRecord& record : it.value()) {
            const QString line = escapeDiagnosticText(QStringLiteral("Ck;%1").arg(record.toString()));
            if (telemetry.isEmpty())
                telemetry = head + host;
            if (log.isEmpty())
                log = head + host;
            telemetry += line;
            log += line;
            if (telemetry.size() > kTelemetryTextLimit) {
                setAside.append(telemetry);
                telemetry.clear();
            }
            if (log.size() > kLogTextLimit) {
                LOG_WARNING << log;
                log.clear();
            }
        }
        if (!telemetry.isEmpty())
            setAside.append(telemetry);
        if (!log.isEmpty())
            LOG_WARNING << log;
        for (const QString& text : setAside)
            GetTelemetryInterface()->Metric_DL_DATA_ERROR(mProductId.toUtf8().constData(), "ChunkDiagData",
                                                          text.toUtf8().constData(), __FILE__, __LINE__);
    }
    LOG_WARNING << "################# End Downloader Diagnostic Data Dump #################";
}

} // namespace Downloader
} // namespace Velmar
