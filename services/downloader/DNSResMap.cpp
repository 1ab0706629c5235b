#include "services/downloader/DNSResMap.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "oslayer/SystemProxy.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/HostLookup.h"
#include "services/downloader/TransferStats.h"
#include "services/log/Logger.h"

#include <QHostAddress>
#include <QNetworkProxyQuery>
#include <QStringList>
#include <QUrl>

#include <limits>

namespace Velmar {
namespace Downloader {

namespace {

constexpr float kMiB = 1.0f / 1048576.0f;

float windowRateOf(const IPRecord& record)
{
    if (record.windowTime == 0)
        return std::numeric_limits<float>::infinity();
    return static_cast<float>(record.windowBytes) / (static_cast<float>(record.windowTime) * 1000.0f);
}

// Megabytes (of 1048576 bytes) per second, 0 without time.
float megabytesPerSecond(quint64 bytes, qint64 milliseconds)
{
    if (milliseconds == 0)
        return 0.0f;
    return (static_cast<float>(bytes) * kMiB) / (static_cast<float>(milliseconds) / 1000.0f);
}

void resetWindow(IPRecord& record)
{
    record.windowBytes = 0;
    record.windowTime = 0;
    record.lastRecordTick = 0;
    record.windowRate = 0.0f;
}

QByteArray threeDecimals(double value)
{
    return QString::asprintf("%.3f", value).toLatin1();
}

} // namespace

DNSResMap::DNSResMap(const QString& url, DownloadSession* session)
    : mSession(session), mUrl(url), mHost(QUrl(url).host(QUrl::FullyDecoded))
{
    if (isLocalSource()) {
        LOG_WARNING << logPrefix() << "Disabling multi-session downloading for file/https transfer.";
        mMultiSession = false;
        return;
    }
    const QNetworkProxyQuery query(QUrl(QStringLiteral("http://%1").arg(mHost)));
    for (const QNetworkProxy& proxy : oslayer::systemProxyForQuery(query)) {
        if (proxy.type() == QNetworkProxy::NoProxy)
            continue;
        LOG_EVENT << logPrefix() << "Found a proxy: " << proxy.hostName()
                  << " Type: " << static_cast<int>(proxy.type());
        LOG_EVENT << logPrefix() << "Disabling multi-session downloading due to use of a proxy.";
        GetTelemetryInterface()->Metric_DL_PROXY_DETECTED();
        mMultiSession = false;
        return;
    }
    onResolveIP();
    connect(&mTimer, &QTimer::timeout, this, &DNSResMap::onResolveIP);
    mTimer.start(kResolveIntervalMs);
}

DNSResMap::~DNSResMap() = default;

bool DNSResMap::isLocalSource() const
{
    return mUrl.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

QString DNSResMap::logPrefix() const
{
    return mSession ? QStringLiteral("[ID:") + mSession->logId() + QStringLiteral("] ") : QString();
}

void DNSResMap::onResolveIP()
{
    std::lock_guard<std::mutex> guard(mLock);
    const QHostInfo info = HostLookup::lookupHost(mHost);
    if (info.error() != QHostInfo::NoError) {
        LOG_EVENT << logPrefix() << info.errorString();
        return;
    }
    for (IPRecord& record : mMap)
        record.excluded = true;
    // The address in use stays usable even when this answer leaves it out. Before any address was
    // chosen by rate there is none, and an empty address must never be handed out.
    if (!mCurrent.isEmpty())
        mMap[mCurrent].excluded = false;
    for (const QHostAddress& address : info.addresses()) {
        const QString text = address.toString();
        const auto known = mMap.find(text);
        if (known != mMap.end())
            known->excluded = false;
        else
            AddIPToMap(text);
    }
    for (IPRecord& record : mMap) {
        resetWindow(record);
        record.selections = 0;
    }
}

void DNSResMap::AddIPToMap(const QString& ip)
{
    if (!QUrl(QStringLiteral("http://") + ip, QUrl::StrictMode).isValid()) {
        LOG_WARNING << logPrefix() << "Host IP not valid (possible IPv6, not supported in Qt4): " << ip;
        return;
    }
    mMap.insert(ip, IPRecord());
}

QString DNSResMap::urlWithAddress(const QString& address) const
{
    const int schemeEnd = mUrl.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return mUrl;
    const int authorityStart = schemeEnd + 3;
    int authorityEnd = mUrl.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = mUrl.indexOf(stop, authorityStart);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    const int userInfoEnd = mUrl.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    const int hostStart = userInfoEnd >= authorityStart ? userInfoEnd + 1 : authorityStart;
    int hostEnd = mUrl.indexOf(QLatin1Char(':'), hostStart);
    if (hostEnd < 0 || hostEnd > authorityEnd)
        hostEnd = authorityEnd;
    const QString hostText = mUrl.mid(hostStart, hostEnd - hostStart);
    if (hostText.compare(mHost, Qt::CaseInsensitive) != 0)
        return mUrl;
    QString url = mUrl;
    url.replace(hostStart, hostEnd - hostStart, address);
    return url;
}

bool DNSResMap::GetBestIP(QString& url)
{
    std::lock_guard<std::mutex> guard(mLock);
    url = mUrl;
    if (!mMultiSession)
        return true;
    if (mMap.isEmpty())
        return false;
    if (mMap.size() == 1) {
        if (mMap.first().excluded)
            return false;
        url = urlWithAddress(mMap.firstKey());
        return true;
    }
    // Every address is tried three times after each resolve before the rates decide.
    for (auto it = mMap.begin(); it != mMap.end(); ++it) {
        if (!it->excluded && it->selections <= 2) {
            ++it->selections;
            url = urlWithAddress(it.key());
            return true;
        }
    }
    auto best = mMap.end();
    for (auto it = mMap.begin(); it != mMap.end(); ++it) {
        if (it->excluded || !(it->windowRate > 0.0f))
            continue;
        if (best == mMap.end() || it->windowRate > best->windowRate)
            best = it;
    }
    if (best == mMap.end())
        return false;
    mCurrent = best.key();
    ++best->selections;
    url = urlWithAddress(best.key());
    return true;
}

void DNSResMap::RecordDownloadRate(const QString& ip, quint64 bytes, quint64 milliseconds, int workerSaturation,
                                   int activeWorkers, int downloadSaturation)
{
    std::lock_guard<std::mutex> guard(mLock);
    const qint64 now = GetTick();
    mTotalBytes += bytes;
    if (mFirstRecordTick == 0)
        mFirstRecordTick = now - static_cast<qint64>(milliseconds);
    mLastRecordTick = now;
    mWorkerSaturationSum += workerSaturation;
    mActiveWorkersSum += activeWorkers;
    mDownloadSaturationSum += downloadSaturation;
    ++mRecordCount;

    const auto it = mMap.find(ip);
    if (it == mMap.end())
        return;
    it->lastRecordTick = now;
    it->windowBytes += bytes;
    it->totalBytes += bytes;
    it->windowTime += milliseconds;
    it->totalTime += milliseconds;
    ++it->records;
    it->windowRate = windowRateOf(*it);
}

void DNSResMap::HandleError(const QString& ip, DownloadError::type type, int code)
{
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mMap.find(ip);
    if (it == mMap.end() || it->excluded)
        return;
    ++it->errors;
    resetWindow(*it);
    if (type == DownloadError::HttpError && (code == 400 || code == 404)) {
        LOG_ERROR << logPrefix() << "Received a HTTP " << code << " response from " << ip
                  << ".  Disabling multi-session downloading.";
        it->excluded = true;
        mMultiSession = false;
    }
    if (it->errors > 4) {
        LOG_ERROR << logPrefix() << "Too many errors reported on IP: " << ip << " removing from DNS list";
        it->excluded = true;
    }
}

void DNSResMap::sendHostIPTelemetry(const QString& id, int a, int b)
{
    std::lock_guard<std::mutex> guard(mLock);
    const QByteArray addresses = QStringList(mMap.keys()).join(QLatin1Char(',')).toLatin1();
    GetTelemetryInterface()->Metric_DL_ERROR_VENDOR_IP(id.toUtf8().constData(), addresses.constData(), a, b);
}

void DNSResMap::cleanup()
{
    if (isLocalSource() || mCleanedUp)
        return;
    mCleanedUp = true;
    mTimer.disconnect(this);
    mTimer.stop();
    std::lock_guard<std::mutex> guard(mLock);
    reportSessionSummary();
}

void DNSResMap::reportSessionSummary()
{
    const QString prefix = logPrefix();
    const QByteArray contentId = mSession ? mSession->logId().toUtf8() : QByteArray();
    const QByteArray sessionUuid =
        mSession ? mSession->sessionId().toString(QUuid::WithoutBraces).toLatin1() : QByteArray();
    const QByteArray host = mHost.toUtf8();

    mDuration = mLastRecordTick - mFirstRecordTick;
    const float finalRate = megabytesPerSecond(mTotalBytes, mDuration);
    LOG_EVENT << prefix << "Final download rate: " << finalRate << " MB/sec <--- "
              << static_cast<float>(mTotalBytes) * kMiB << " MB downloaded | Time: "
              << TransferStats::timeIntervalString(mDuration / 1000, true) << "  (" << mMap.size()
              << " IPs encountered)";

    quint64 usedBytes = 0;
    quint64 usedTime = 0;
    quint64 averageSizeSum = 0;
    short usedAddresses = 0;
    quint16 errorSum = 0;
    for (auto it = mMap.cbegin(); it != mMap.cend(); ++it) {
        const IPRecord& record = it.value();
        if (record.totalTime == 0) {
            LOG_EVENT << prefix << it.key() << " download rate: 0 MB/sec <--- 0 bytes dwldd 0 secs";
            continue;
        }
        ++usedAddresses;
        usedBytes += record.totalBytes;
        usedTime += record.totalTime;
        const float rate = megabytesPerSecond(record.totalBytes, static_cast<qint64>(record.totalTime));
        const quint64 averageSize = record.records ? record.totalBytes / record.records : 0;
        averageSizeSum += averageSize;
        errorSum = static_cast<quint16>(errorSum + record.errors);
        LOG_EVENT << prefix << it.key() << " download rate: " << rate << " MB/sec <--- " << record.totalBytes
                  << " bytes dwldd " << static_cast<float>(record.totalTime) / 1000.0f
                  << " secs  Avg chunk size: " << averageSize << " bytes";
        GetTelemetryInterface()->Metric_DL_CONNECTION_STATS(contentId.constData(), sessionUuid.constData(),
                                                            it.key().toLatin1().constData(), host.constData(),
                                                            record.totalBytes, record.totalTime, record.records,
                                                            record.errors);
    }

    const float averageRate = megabytesPerSecond(usedBytes, static_cast<qint64>(usedTime));
    float workerSaturation = 0.0f;
    float activeWorkers = 0.0f;
    float downloadSaturation = 0.0f;
    if (mRecordCount > 0) {
        workerSaturation = static_cast<float>(mWorkerSaturationSum) / static_cast<float>(mRecordCount);
        activeWorkers = static_cast<float>(mActiveWorkersSum) / static_cast<float>(mRecordCount);
        downloadSaturation = static_cast<float>(mDownloadSaturationSum) / static_cast<float>(mRecordCount);
    }
    const float ratio = averageRate > 0.0f ? finalRate / averageRate : 0.0f;
    LOG_EVENT << prefix << "Worker saturation: " << workerSaturation << "  Average download rate: " << averageRate
              << "  (" << ratio << "x)  Active workers: " << activeWorkers
              << "  Download saturation: " << downloadSaturation;

    const unsigned averageSize =
        usedAddresses > 0 ? static_cast<unsigned>(averageSizeSum / static_cast<quint64>(usedAddresses)) : 0;
    const quint32 singleChunks = mSession ? mSession->singleRequestChunksDelivered() : 0;
    const quint32 clusterRequests = mSession ? mSession->clusterRequestsServed() : 0;
    GetTelemetryInterface()->Metric_DL_OPTI_DATA(
        contentId.constData(), threeDecimals(finalRate).constData(), threeDecimals(averageRate).constData(),
        threeDecimals(workerSaturation).constData(), threeDecimals(ratio).constData(), averageSize, host.constData(),
        usedAddresses, static_cast<short>(errorSum), singleChunks, clusterRequests);
}

bool DNSResMap::isMultiSessionEnabled() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mMultiSession;
}

QMap<QString, IPRecord> DNSResMap::records() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mMap;
}

QString DNSResMap::currentAddress() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mCurrent;
}

bool DNSResMap::isResolveTimerActive() const
{
    return mTimer.isActive();
}

} // namespace Downloader
} // namespace Velmar
