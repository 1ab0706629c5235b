#pragma once
// The download debug data of one content download: one row per package file, keyed by file name,
// filled by the content protocol on its thread and read or exported from any thread. Updates
// announce the touched names with downloadFileProgress, after the lock is released.

#include "services/downloader/DownloadFileMetadata.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

namespace Velmar {
namespace Downloader {
namespace Debug {

class DownloadDebugDataCollector : public QObject {
    Q_OBJECT

public:
    explicit DownloadDebugDataCollector(QObject* parent = nullptr);
    ~DownloadDebugDataCollector() override;

    // Every row is stored under its own fileName; the signal carries the map's keys.
    void updateDownloadFiles(const QMap<QString, DownloadFileMetadata>& rows);
    void updateDownloadFile(const DownloadFileMetadata& row);
    void removeDownloadFile(const QString& name);
    // A copy of the row, or a new row when the name is unknown.
    DownloadFileMetadata getDownloadFile(const QString& name) const;
    QMap<QString, DownloadFileMetadata> getDownloadFiles() const;

    void exportProgress(const QString& path) const;
    void exportUpdateDiff(const QString& path) const;

signals:
    void downloadFileProgress(QList<QString> names);

private:
    using RowWriter = QString (*)(const DownloadFileMetadata&);
    void exportTable(const QString& path, const char* const* columns, int columnCount, RowWriter writer,
                     const char* failureText) const;

    QMap<QString, DownloadFileMetadata> mFiles;
    mutable QReadWriteLock mLock;
};

} // namespace Debug
} // namespace Downloader
} // namespace Velmar
