#include "services/downloader/TransferStats.h"

#include "services/downloader/GetTick.h"
#include "services/log/Logger.h"

namespace Velmar {
namespace Downloader {

namespace {
constexpr qint64 kSampleIntervalMs = 2000;
constexpr int kTransferHistory = 20;
} // namespace

TransferStats::TransferStats(const QString& name, const QString& logId)
    : mName(name)
    , mLogId(logId)
    , mData(std::make_unique<TransferStatsData>())
{
}

TransferStats::TransferStats(const TransferStats& other)
    : mName(other.mName)
    , mLogId(other.mLogId)
    , mData(std::make_unique<TransferStatsData>(*other.mData))
{
}

TransferStats& TransferStats::operator=(const TransferStats& other)
{
    if (this != &other) {
        mName = other.mName;
        mLogId = other.mLogId;
        *mData = *other.mData;
    }
    return *this;
}

TransferStats::~TransferStats() = default;

void TransferStats::onStart(qint64 totalSize, qint64 alreadyReceived)
{
    const double previousRate = mData->currentRate;
    if (mData->historySize != kTransferHistory) {
        mData->historySize = kTransferHistory;
        mData->average.setWindow(kTransferHistory);
        mData->currentRate = mData->average.mean();
    }
    mData->totalSize = totalSize;
    mData->totalReceived = alreadyReceived;
    resetStats();
    if (previousRate > 0) {
        mData->average.addSample(previousRate);
        mData->currentRate = mData->average.mean();
    }
}

void TransferStats::onDataReceived(quint32 count)
{
    mData->totalReceived += count;
    mData->discReceived += count;
    mData->intervalBytes += count;
    mData->sessionReceived += count;
    if (GetTick() - mData->lastUpdateTick >= kSampleIntervalMs)
        updateStats();
}

void TransferStats::onFinished()
{
    if (mData->intervalBytes > 0)
        updateStats();
    mData->endTick = GetTick();
    logStats(true);
}

void TransferStats::updateStats()
{
    const qint64 now = GetTick();
    if (now == mData->lastUpdateTick)
        return;
    const double sample =
        static_cast<double>(mData->intervalBytes) * 1000.0 / static_cast<double>(now - mData->lastUpdateTick);
    mData->average.addSample(sample);
    mData->currentRate = mData->average.mean();
    mData->intervalBytes = 0;
    mData->lastUpdateTick = now;
}

void TransferStats::logStats(bool)
{
    const qint64 elapsedMs = elapsed();
    if (mData->startTick <= 0 || elapsedMs <= 0)
        return;
    const qint64 rate = mData->sessionReceived * 1000 / elapsedMs;
    LOG_EVENT << "[" << mLogId << "] " << mName << " " << "100"
              << "% Complete  |  Session Bytes: " << sizeString(mData->sessionReceived)
              << "  |  Session Time: " << timeIntervalString(elapsedMs / 1000, true)
              << "  |  Session Speed: " << speedString(rate);
}

void TransferStats::resetStats()
{
    const qint64 now = GetTick();
    mData->startTick = now;
    mData->lastUpdateTick = now;
    mData->endTick = 0;
    mData->intervalBytes = 0;
    mData->sessionReceived = 0;
    mData->average.reset(static_cast<unsigned>(mData->historySize));
    mData->currentRate = 0;
}

void TransferStats::seedBps(double rate)
{
    mData->average.addSample(rate);
    mData->currentRate = mData->average.mean();
}

void TransferStats::setHistorySize(int size)
{
    if (size == mData->historySize)
        return;
    mData->historySize = size;
    mData->average.setWindow(static_cast<unsigned>(size < 0 ? 0 : size));
    mData->currentRate = mData->average.mean();
}

void TransferStats::setTotalSize(qint64 totalSize, qint64 totalReceived)
{
    mData->totalSize = totalSize;
    mData->totalReceived = totalReceived;
}

void TransferStats::setCurrentDiscSize(qint64 discSize, qint64 discReceived)
{
    mData->currentDiscSize = discSize;
    mData->discReceived = discReceived;
}

void TransferStats::setLogId(const QString& logId)
{
    mLogId = logId;
}

double TransferStats::bps() const
{
    return mData->currentRate;
}

double TransferStats::historicBps() const
{
    const qint64 elapsedMs = elapsed();
    if (mData->startTick <= 0 || elapsedMs <= 0)
        return 0;
    return static_cast<double>(mData->sessionReceived) * 1000.0 / static_cast<double>(elapsedMs);
}

qint64 TransferStats::estimate(qint64 size, qint64 received, bool useHistoric) const
{
    if (size <= 0 || mData->currentRate == 0)
        return -1;
    if (received >= size)
        return 0;
    const double rate = useHistoric ? historicBps() : mData->currentRate;
    if (rate < 0.1)
        return -1;
    return static_cast<qint64>(static_cast<double>(size - received) / rate + 0.5);
}

qint64 TransferStats::estimatedTimeToCompletion(bool useHistoric) const
{
    return estimate(mData->totalSize, mData->totalReceived, useHistoric);
}

qint64 TransferStats::estimatedTimeToCompletionDisc(bool useHistoric) const
{
    return estimate(mData->currentDiscSize, mData->discReceived, useHistoric);
}

qint64 TransferStats::elapsed() const
{
    if (mData->startTick <= 0)
        return 0;
    const qint64 end = mData->endTick > 0 ? mData->endTick : GetTick();
    return end - mData->startTick;
}

qint64 TransferStats::totalReceived() const
{
    return mData->totalReceived;
}

qint64 TransferStats::sessionReceived() const
{
    return mData->sessionReceived;
}

qint64 TransferStats::totalSize() const
{
    return mData->totalSize;
}

qint64 TransferStats::currentDiscSize() const
{
    return mData->currentDiscSize;
}

qint64 TransferStats::getLastUpdateTick() const
{
    return mData->lastUpdateTick;
}

QString TransferStats::bpsString() const
{
    return speedString(static_cast<quint32>(mData->currentRate + 0.5));
}

QString TransferStats::elapsedString() const
{
    return timeIntervalString(elapsed() / 1000, false);
}

QString TransferStats::totalReceivedString() const
{
    return sizeString(mData->totalReceived);
}

QString TransferStats::sessionReceivedString() const
{
    return sizeString(mData->sessionReceived);
}

QString TransferStats::totalSizeString() const
{
    return sizeString(mData->totalSize);
}

QString TransferStats::sizeString(qint64 bytes)
{
    if (bytes <= 0)
        return QString();
    if (bytes > 1048576) {
        const float megabytes = static_cast<float>(bytes) * (1.0f / 1048576.0f);
        return QStringLiteral("%1 MB").arg(static_cast<double>(megabytes), 0, 'f', 2);
    }
    if (bytes > 1024) {
        const float kilobytes = static_cast<float>(bytes) * (1.0f / 1024.0f);
        return QStringLiteral("%1 KB").arg(static_cast<double>(kilobytes), 0, 'f', 2);
    }
    return QStringLiteral("%1 Bytes").arg(bytes);
}

QString TransferStats::speedString(qint64 bytesPerSecond)
{
    const QString size = sizeString(bytesPerSecond);
    return size.isEmpty() ? QStringLiteral("0 Bytes/sec") : size + QStringLiteral("/sec");
}

QString TransferStats::timeIntervalString(qint64 seconds, bool clock)
{
    if (seconds < 0)
        return QStringLiteral("unknown");
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (clock) {
        if (h != 0)
            return QStringLiteral("%1:%2:%3").arg(two(h), two(m), two(s));
        return QStringLiteral("%1:%2").arg(two(m), two(s));
    }
    QString text;
    if (h != 0)
        text = QStringLiteral("%1 ").arg(h) + (h == 1 ? QStringLiteral("hour") : QStringLiteral("hours"))
            + QStringLiteral(" ");
    if (h != 0 || m != 0)
        text += QStringLiteral("%1 min ").arg(m);
    return text + QStringLiteral("%1 sec").arg(s);
}

} // namespace Downloader
} // namespace Velmar
