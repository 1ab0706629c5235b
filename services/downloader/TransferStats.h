#pragma once
// Statistics of one transfer (a download, an unpack, a verification): bytes, a smoothed rate, the
// whole-transfer rate, the time to completion and the texts shown in logs.

#include "services/downloader/MovingAverage.h"

#include <QString>

#include <memory>

namespace Velmar {
namespace Downloader {

struct TransferStatsData {
    MovingAverage average;
    int historySize = 8;
    double currentRate = 0;
    qint64 totalReceived = 0;
    qint64 sessionReceived = 0;
    qint64 totalSize = 0;
    qint64 discReceived = 0;
    qint64 currentDiscSize = 0;
    qint64 startTick = 0;
    qint64 endTick = 0;
    qint64 lastUpdateTick = 0;
    qint64 intervalBytes = 0;

    TransferStatsData() : average(8) {}
};

class TransferStats {
public:
    TransferStats(const QString& name, const QString& logId);
    TransferStats(const TransferStats& other);
    TransferStats& operator=(const TransferStats& other);
    virtual ~TransferStats();

    void onStart(qint64 totalSize, qint64 alreadyReceived);
    // Counts of 4 GiB or more must be split by the caller.
    void onDataReceived(quint32 count);
    void onFinished();

    void resetStats();
    void seedBps(double rate);
    void setHistorySize(int size);
    void setTotalSize(qint64 totalSize, qint64 totalReceived);
    void setCurrentDiscSize(qint64 discSize, qint64 discReceived);
    void setLogId(const QString& logId);

    double bps() const;
    double historicBps() const;
    qint64 estimatedTimeToCompletion(bool useHistoric) const;
    qint64 estimatedTimeToCompletionDisc(bool useHistoric) const;
    qint64 elapsed() const;
    qint64 totalReceived() const;
    qint64 sessionReceived() const;
    qint64 totalSize() const;
    qint64 currentDiscSize() const;
    qint64 getLastUpdateTick() const;

    QString bpsString() const;
    QString elapsedString() const;
    QString totalReceivedString() const;
    QString sessionReceivedString() const;
    QString totalSizeString() const;

    static QString sizeString(qint64 bytes);
    static QString speedString(qint64 bytesPerSecond);
    static QString timeIntervalString(qint64 seconds, bool clock);

protected:
    void updateStats();
    void logStats(bool final);

private:
    qint64 estimate(qint64 size, qint64 received, bool useHistoric) const;

    QString mName;
    QString mLogId;
    std::unique_ptr<TransferStatsData> mData;
};

} // namespace Downloader
} // namespace Velmar
