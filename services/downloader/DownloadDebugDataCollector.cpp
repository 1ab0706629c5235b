#include "services/downloader/DownloadDebugDataCollector.h"

#include "services/log/Logger.h"

#include <QFile>
#include <QMetaType>

#include <atomic>

namespace Velmar {
namespace Downloader {
namespace Debug {

namespace {

std::atomic<bool> gListTypeRegistered {false};

const char* const kProgressColumns[] = {
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector", "kairo_client_notranslate_file_name"),
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector", "kairo_client_notranslate_bytes_saved"),
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector", "kairo_client_notranslate_file_size"),
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector",
                      "kairo_client_notranslate_install_location"),
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector", "kairo_client_notranslate_status"),
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector", "kairo_client_notranslate_error"),
};

const char* const kUpdateDiffColumns[] = {
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector", "kairo_client_notranslate_file_name"),
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector", "kairo_client_notranslate_file_size"),
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector",
                      "kairo_client_notranslate_install_location"),
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector", "kairo_client_notranslate_update_crc"),
    QT_TRANSLATE_NOOP("Velmar::Downloader::Debug::DownloadDebugDataCollector", "kairo_client_notranslate_local_crc"),
};

QString progressRow(const DownloadFileMetadata& row)
{
    return QStringList {row.strippedFileName(), QString::number(row.bytesSaved()), QString::number(row.totalBytes()),
                        row.fileName(), fileStatusAsString(row.fileStatus()), QString::number(row.errorCode())}
        .join(QLatin1Char(','));
}

QString crcText(quint32 crc)
{
    return QStringLiteral("0x%1").arg(crc, 8, 16, QLatin1Char(' '));
}

QString updateDiffRow(const DownloadFileMetadata& row)
{
    return QStringList {row.strippedFileName(), QString::number(row.totalBytes()), row.fileName(),
                        crcText(row.packageFileCrc()), crcText(row.diskFileCrc())}
        .join(QLatin1Char(','));
}

} // namespace

DownloadDebugDataCollector::DownloadDebugDataCollector(QObject* parent) : QObject(parent)
{
    if (!gListTypeRegistered.exchange(true))
        qRegisterMetaType<QList<QString>>("QList<QString>");
}

DownloadDebugDataCollector::~DownloadDebugDataCollector()
{
    QWriteLocker locker(&mLock);
    mFiles.clear();
}

void DownloadDebugDataCollector::updateDownloadFiles(const QMap<QString, DownloadFileMetadata>& rows)
{
    {
        QWriteLocker locker(&mLock);
        for (const DownloadFileMetadata& row : rows)
            mFiles.insert(row.fileName(), row);
    }
    emit downloadFileProgress(rows.keys());
}

void DownloadDebugDataCollector::updateDownloadFile(const DownloadFileMetadata& row)
{
    QMap<QString, DownloadFileMetadata> rows;
    rows.insert(row.fileName(), row);
    updateDownloadFiles(rows);
}

void DownloadDebugDataCollector::removeDownloadFile(const QString& name)
{
    QWriteLocker locker(&mLock);
    mFiles.remove(name);
}

DownloadFileMetadata DownloadDebugDataCollector::getDownloadFile(const QString& name) const
{
    QReadLocker locker(&mLock);
    return mFiles.value(name);
}

QMap<QString, DownloadFileMetadata> DownloadDebugDataCollector::getDownloadFiles() const
{
    QReadLocker locker(&mLock);
    return mFiles;
}

void DownloadDebugDataCollector::exportProgress(const QString& path) const
{
    exportTable(path, kProgressColumns, int(sizeof(kProgressColumns) / sizeof(*kProgressColumns)), &progressRow,
                "Error exporting download debug data to: ");
}

void DownloadDebugDataCollector::exportUpdateDiff(const QString& path) const
{
    exportTable(path, kUpdateDiffColumns, int(sizeof(kUpdateDiffColumns) / sizeof(*kUpdateDiffColumns)),
                &updateDiffRow, "Error exporting update debug data to: ");
}

void DownloadDebugDataCollector::exportTable(const QString& path, const char* const* columns, int columnCount,
                                             RowWriter writer, const char* failureText) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LOG_ERROR << failureText << path << ". Error: " << static_cast<int>(file.error());
        return;
    }
    QStringList header;
    for (int i = 0; i < columnCount; ++i)
        header.append(tr(columns[i]));
    // Lines end with "\n" and the text is UTF-8, the local 8-bit code page here.
    QByteArray text = header.join(QLatin1Char(',')).toUtf8() + '\n';
    {
        QReadLocker locker(&mLock);
        for (const DownloadFileMetadata& row : mFiles)
            text += writer(row).toUtf8() + '\n';
    }
    file.write(text);
}

} // namespace Debug
} // namespace Downloader
} // namespace Velmar
