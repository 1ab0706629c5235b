#pragma once
// The addresses of a session's host: hands each new worker a URL with one chosen address in place
// of the host name, measures the rate each address delivers, drops addresses that fail, resolves
// the name again every 60 seconds and reports the per-address results at the session's end.
// Spreading a session's workers over several addresses ("multi-session") is off for local
// sources, behind a proxy and after an HTTP 400 or 404 from an address.
//
// Threads: the map and its timer belong to the thread that made the session (re-resolving runs
// there); workers ask for addresses and report on the session's event thread. Every operation
// holds the map's lock for its whole run, the blocking name look-up included.

#include "services/downloader/ContentDownloadError.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <mutex>

namespace Velmar {
namespace Downloader {

class DownloadSession;

struct IPRecord {
    quint64 windowBytes = 0;
    quint64 windowTime = 0;
    quint64 totalBytes = 0;
    quint64 totalTime = 0;
    quint64 records = 0;
    qint64 lastRecordTick = 0;
    float windowRate = 0.0f; // millions of bytes per second
    quint32 selections = 0;
    quint16 errors = 0;
    bool excluded = false;
};

class DNSResMap : public QObject {
    Q_OBJECT

public:
    static constexpr int kResolveIntervalMs = 60000;

    // A null session is allowed: the clean-up report then names no session.
    DNSResMap(const QString& url, DownloadSession* session);
    ~DNSResMap() override;

    // Fills `url` with the URL for a new worker; false (with the session's URL) when no address
    // may be used now.
    bool GetBestIP(QString& url);
    void RecordDownloadRate(const QString& ip, quint64 bytes, quint64 milliseconds, int workerSaturation,
                            int activeWorkers, int downloadSaturation);
    void HandleError(const QString& ip, DownloadError::type type, int code);
    void sendHostIPTelemetry(const QString& id, int a, int b);
    void cleanup();

    bool isMultiSessionEnabled() const;
    QMap<QString, IPRecord> records() const;
    QString currentAddress() const;
    bool isResolveTimerActive() const;

public slots:
    void onResolveIP();

private:
    void AddIPToMap(const QString& ip);
    QString logPrefix() const;
    // The URL with its host part (the text between "//" and the port, path, query or fragment,
    // behind any user info) set to `address`; unchanged when that part is not the host name.
    QString urlWithAddress(const QString& address) const;
    bool isLocalSource() const;
    void reportSessionSummary();

    DownloadSession* const mSession;
    bool mMultiSession = true;
    const QString mUrl;
    QString mHost;
    QMap<QString, IPRecord> mMap;
    QString mCurrent;
    QTimer mTimer;
    bool mCleanedUp = false;

    quint64 mTotalBytes = 0;
    qint64 mDuration = 0;
    qint64 mFirstRecordTick = 0;
    qint64 mLastRecordTick = 0;
    qint64 mRecordCount = 0;
    qint64 mWorkerSaturationSum = 0;
    qint64 mActiveWorkersSum = 0;
    qint64 mDownloadSaturationSum = 0;

    mutable std::mutex mLock;
};

} // namespace Downloader
} // namespace Velmar
