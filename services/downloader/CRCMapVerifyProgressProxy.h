#pragma once
// One verification of a CRC map: its worker thread, its statistics and its progress signals.

#include "services/downloader/CRCWorkerThread.h"
#include "services/downloader/TransferStats.h"

#include <QObject>

namespace Velmar {
namespace Downloader {

class CRCMap;

class CRCMapVerifyProgressProxy : public QObject {
    Q_OBJECT

public:
    ~CRCMapVerifyProgressProxy() override;

    // Starts the worker thread at the lowest priority.
    void Start();
    void Cancel();
    // Disconnects every signal, stops the worker, waits for it and deletes the proxy later.
    void Cleanup();

    bool stopRequested() const { return mThread.stopRequested(); }
    TransferStats& stats() { return mStats; }
    qint64 jobTotal() const { return mJobTotal; }
    void setJobTotal(qint64 total) { mJobTotal = total; }

    // Emits verifyProgress, at most once a second apart from the report of the last byte and the
    // closing report of a run (`final`).
    void verifyThreadUpdateProgress(qint64 bytesDone, qint64 bytesTotal, bool final = false);

signals:
    void verifyProgress(qint64 bytesDone, qint64 bytesTotal, qint64 bytesPerSecond, qint64 secondsRemaining);
    void verifyCompleted();

private:
    friend class CRCMap;
    CRCMapVerifyProgressProxy(CRCMap* map, bool existenceOnly, const QString& rootFolder, const QString& id);

    TransferStats mStats;
    qint64 mLastProgressTick = 0;
    qint64 mJobTotal = 0;
    CRCWorkerThread mThread;
};

} // namespace Downloader
} // namespace Velmar
