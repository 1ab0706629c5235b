#pragma once
// The process-wide table of download debug data: one collector per download id. Created on first
// use on the calling thread (the content protocols' thread) and kept there until destroy().

#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

namespace Velmar {
namespace Downloader {
namespace Debug {

class DownloadDebugDataCollector;

class DownloadDebugDataManager : public QObject {
    Q_OBJECT

public:
    static void init();
    static DownloadDebugDataManager* instance();
    static void destroy();

    ~DownloadDebugDataManager() override;

    // A new, empty collector for the id; one it had before is deleted later.
    DownloadDebugDataCollector* addDownload(const QString& id);
    DownloadDebugDataCollector* getDataCollector(const QString& id) const;
    // Forgets the id's collector (it stays a child until the manager goes).
    void removeDownload(const QString& id);

signals:
    void downloadAdded(QString id);
    void downloadRemoved(QString id);

private:
    DownloadDebugDataManager() = default;

    static DownloadDebugDataManager* sInstance;
    QMap<QString, DownloadDebugDataCollector*> mCollectors;
    mutable QReadWriteLock mLock;
};

} // namespace Debug
} // namespace Downloader
} // namespace Velmar
