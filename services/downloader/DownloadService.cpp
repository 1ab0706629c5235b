#include "services/downloader/DownloadService.h"

#include "services/downloader/DownloadSession.h"
#include "services/downloader/IDownloadSession.h"
#include "services/log/Logger.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QMetaType>
#include <QSemaphore>
#include <QSet>
#include <QThreadPool>
#include <QVector>

#include <atomic>

namespace Velmar {
namespace Downloader {

namespace {

using Services::readSetting;

constexpr quint64 kDefaultMinRequestSize = 32768;
constexpr quint64 kDefaultMaxRequestSize = 16777216;
constexpr quint64 kDefaultIdealFileRequestSize = 4194304;
constexpr quint64 kDefaultIdealHttpRequestSize = 262144;
constexpr int kDefaultFileWorkers = 2;
constexpr int kDefaultHttpWorkers = 4;
constexpr int kWorkerPermits = 4;

std::atomic<bool> gMetaTypesRegistered {false};
std::atomic<bool> gLogDownload {false};
std::atomic<quint64> gMinRequestSize {kDefaultMinRequestSize};
std::atomic<quint64> gMaxRequestSize {kDefaultMaxRequestSize};
constexpr quint64 kDefaultRequestTimeOut = 120000;
constexpr quint64 kDefaultPhysicalMediaTimeOut = 15000;
std::atomic<quint64> gRequestTimeOut {kDefaultRequestTimeOut};
std::atomic<quint64> gPhysicalMediaTimeOut {kDefaultPhysicalMediaTimeOut};
std::atomic<int> gSessionBaseTick {0};
std::atomic<int> gTickIncreasePerSession {0};
std::atomic<QSemaphore*> gWorkerPermits {nullptr};
std::atomic<qint64> gNextRequestId {0};
std::atomic<qint16> gActiveSessions {0};
std::atomic<float> gUserUtilization {2.0f};
std::atomic<float> gGameUtilization {1.0f};
std::atomic<quint64> gUserRateLimit {0};
std::atomic<bool> gIgnoreUserRateLimit {false};

template <typename T>
void registerContainerOnce(const char* name)
{
    if (QMetaType::type(name) == QMetaType::UnknownType)
        qRegisterMetaType<T>(name); // also registers its conversion to a sequential iterable
}

float effectiveUtilization(float user, float game)
{
    if (game > 1.0f)
        return game;
    if (game < 1.0f)
        return game * qMin(1.0f, user);
    return user;
}

const char* gameUtilizationLabel(float value)
{
    if (value == 0.0f)
        return " (Full Stop)";
    if (value == 1.0f)
        return " (Let Velmar Manage)";
    if (value == 2.0f)
        return " (Maximum Throughput)";
    return " (Throttled)";
}

QString idPrefix(const DownloadServiceOptions& options)
{
    return QStringLiteral("[ID:") + options.logId + QStringLiteral("] ");
}

} // namespace

void DownloadService::init()
{
    if (!gMetaTypesRegistered.exchange(true)) {
        qRegisterMetaType<RequestId>("RequestId");
        registerContainerOnce<QVector<RequestId>>("QVector<RequestId>");
        registerContainerOnce<QVector<int>>("QVector<int>");
        registerContainerOnce<QSet<int>>("QSet<int>");
    }
    // A time-out of 0 would give every worker a stall limit of 0, failing each range at the first
    // heartbeat without a new byte; such a value keeps the documented default.
    const quint64 timeOut = static_cast<unsigned long long>(readSetting(Services::SETTING_MaxTimeOutAllowed));
    gRequestTimeOut = timeOut == 0 ? kDefaultRequestTimeOut : timeOut;
    const quint64 mediaTimeOut = static_cast<unsigned long long>(readSetting(Services::SETTING_MaxTimeOutAllowedDVD));
    gPhysicalMediaTimeOut = mediaTimeOut == 0 ? kDefaultPhysicalMediaTimeOut : mediaTimeOut;
    const quint64 minSize = static_cast<unsigned long long>(readSetting(Services::SETTING_MinRequestSize));
    gMinRequestSize = minSize == 0 ? kDefaultMinRequestSize : minSize;
    const quint64 maxSize = static_cast<unsigned long long>(readSetting(Services::SETTING_MaxRequestSize));
    gMaxRequestSize = maxSize == 0 ? kDefaultMaxRequestSize : maxSize;
    const int baseTick = static_cast<int>(readSetting(Services::SETTING_SessionBaseTickRate));
    gSessionBaseTick = baseTick < 1 ? 4 : baseTick;
    const int tickIncrease = static_cast<int>(readSetting(Services::SETTING_RateDecreasePerActiveSession));
    gTickIncreasePerSession = tickIncrease < 1 ? 1 : tickIncrease;
    gLogDownload = static_cast<bool>(readSetting(Services::SETTING_LogDownload));
    if (!gWorkerPermits.load())
        gWorkerPermits = new QSemaphore(kWorkerPermits);
}

void DownloadService::release()
{
    delete gWorkerPermits.exchange(nullptr);
}

DownloadServiceOptions DownloadService::settleSessionOptions(const QString& url, DownloadServiceOptions options)
{
    const QString id = idPrefix(options);
    const bool fileSource = url.startsWith(QLatin1String("file:"));
    const auto logIdealSize = [&](const char* kind) {
        LOG_DEBUG << id << "[DownloaderTuning] Using ideal request size for " << kind << " session ["
                  << options.idealRequestSize << "], max request size [" << gMaxRequestSize.load()
                  << "] and min request size [" << gMinRequestSize.load() << "].";
    };
    if (fileSource) {
        if (options.physicalMedia) {
            options.maxWorkersForSession = 1;
            LOG_DEBUG << id << "[DownloaderTuning] Using 1 worker for physical media download.";
        } else if (options.maxWorkersForSession == 0) {
            const int count = static_cast<int>(readSetting(Services::SETTING_MaxWorkersPerFileSession));
            if (count >= 1)
                LOG_EVENT << id << "[DownloaderTuning] Using max worker per file session [" << count << "]";
            options.maxWorkersForSession = static_cast<qint16>(count < 1 ? kDefaultFileWorkers : qMin(count, 32767));
        }
        if (options.idealRequestSize == 0) {
            options.idealRequestSize = static_cast<unsigned long long>(readSetting(Services::SETTING_IdealFileRequestSize));
            if (options.idealRequestSize == 0)
                options.idealRequestSize = kDefaultIdealFileRequestSize;
            else
                logIdealSize("file");
        }
    } else {
        if (options.maxWorkersForSession == 0) {
            const int count = static_cast<int>(readSetting(Services::SETTING_MaxWorkersPerHttpSession));
            if (count >= 1)
                LOG_EVENT << id << "[DownloaderTuning] Using max worker per HTTP session [" << count << "]";
            options.maxWorkersForSession = static_cast<qint16>(count < 1 ? kDefaultHttpWorkers : qMin(count, 32767));
        }
        if (options.diagnosticMode) {
            LOG_WARNING << "Downloader enabled in Diagnostic Mode, maxWorkersForSession = 1.";
            options.maxWorkersForSession = 1;
        }
        if (options.idealRequestSize == 0) {
            options.idealRequestSize = static_cast<unsigned long long>(readSetting(Services::SETTING_IdealHttpRequestSize));
            if (options.idealRequestSize == 0)
                options.idealRequestSize = kDefaultIdealHttpRequestSize;
            else
                logIdealSize("HTTP");
        }
    }
    const quint64 minSize = gMinRequestSize.load();
    if (minSize != 0 && options.idealRequestSize % minSize != 0)
        LOG_WARNING << id
                    << "Request size is not evenly divisible by minimum request size, download tracking may be impacted negatively.";
    return options;
}

namespace {
DownloadService::SessionFactory& sessionFactory()
{
    static DownloadService::SessionFactory factory;
    return factory;
}
} // namespace

void DownloadService::setSessionFactoryForTesting(SessionFactory factory)
{
    sessionFactory() = std::move(factory);
}

IDownloadSession* DownloadService::CreateDownloadSession(const QString& url, DownloadServiceOptions options)
{
    options = settleSessionOptions(url, options);
    if (sessionFactory()) {
        IDownloadSession* session = sessionFactory()(url, options);
        if (session)
            ++gActiveSessions;
        return session;
    }
    auto* session = new DownloadSession(url, std::move(options));
    ++gActiveSessions;
    return session;
}

void DownloadService::DestroyDownloadSession(IDownloadSession* session)
{
    if (!session)
        return;
    QObject::disconnect(session, nullptr, nullptr, nullptr);
    session->shutdown();
    delete session;
    --gActiveSessions;
}

int DownloadService::GetActiveDownloadSessionCount()
{
    return gActiveSessions.load() > 0 ? 1 : 0;
}

float DownloadService::GetDefaultDownloadUtilization()
{
    return 2.0f;
}

float DownloadService::GetDefaultGameStartingDownloadUtilization()
{
    return 0.0f;
}

float DownloadService::GetDefaultGameRequestedDownloadUtilization()
{
    return 1.0f;
}

float DownloadService::GetDefaultPlayingDownloadUtilization()
{
    return GetDefaultGameRequestedDownloadUtilization();
}

float DownloadService::GetDownloadUtilization()
{
    return effectiveUtilization(gUserUtilization.load(), gGameUtilization.load());
}

void DownloadService::SetDownloadUtilization(float value)
{
    if (!(value >= 0.0f && value <= 2.0f)) {
        LOG_ERROR << "[Download Service] SetDownloadUtilization value out of bounds (0-2): " << value;
        return;
    }
    gUserUtilization = value;
    LOG_EVENT << "[Download Service] SetDownloadUtilization value: " << value
              << " Effective utilization: " << GetDownloadUtilization();
}

void DownloadService::SetGameRequestedDownloadUtilization(float value)
{
    if (!(value >= 0.0f && value <= 2.0f)) {
        LOG_ERROR << "[Download Service] SetGameRequestedDownloadUtilization value out of bounds (0-2): " << value;
        return;
    }
    gGameUtilization = value;
    LOG_EVENT << "[Download Service] SetGameRequestedDownloadUtilization value: " << value
              << gameUtilizationLabel(value) << " Effective utilization: " << GetDownloadUtilization();
}

int DownloadService::GetGameStartDownloadSuppressionTimeout()
{
    return 120000;
}

quint64 DownloadService::GetUserDownloadRateLimitBps()
{
    return gUserRateLimit.load();
}

void DownloadService::SetUserDownloadRateLimitBps(quint64 bytesPerSecond)
{
    gUserRateLimit = bytesPerSecond;
}

bool DownloadService::GetIgnoreUserDownloadRateLimitBps()
{
    return gIgnoreUserRateLimit.load();
}

void DownloadService::SetIgnoreUserDownloadRateLimitBps(bool ignore)
{
    gIgnoreUserRateLimit = ignore;
}

bool DownloadService::IsNetworkDownload(const QString& url)
{
    return url.toLower().startsWith(QLatin1String("http"));
}

quint64 DownloadService::minRequestSize()
{
    return gMinRequestSize.load();
}

quint64 DownloadService::maxRequestSize()
{
    return gMaxRequestSize.load();
}

quint64 DownloadService::requestTimeOut()
{
    return gRequestTimeOut.load();
}

quint64 DownloadService::physicalMediaRequestTimeOut()
{
    return gPhysicalMediaTimeOut.load();
}

int DownloadService::sessionBaseTick()
{
    return gSessionBaseTick.load();
}

int DownloadService::tickIncreasePerActiveSession()
{
    return gTickIncreasePerSession.load();
}

bool DownloadService::isDownloadLoggingEnabled()
{
    return gLogDownload.load();
}

QSemaphore* DownloadService::workerPermits()
{
    return gWorkerPermits.load();
}

QThreadPool* DownloadService::synchronousRequestPool()
{
    static QThreadPool pool; // Qt's default thread count
    return &pool;
}

RequestId DownloadService::takeNextRequestId()
{
    return gNextRequestId.fetch_add(1);
}

int DownloadService::activeSessionCount()
{
    return gActiveSessions.load();
}

} // namespace Downloader
} // namespace Velmar
