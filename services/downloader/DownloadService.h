#pragma once
// The process-wide entry of the downloader: the tuning values read once at start-up, the session
// factory, the download utilization that the rate limiter turns into a budget, the user's rate
// limit, the worker permits shared by every session and the pool of synchronous requests.
//
// The values that sessions, requests and the rate limiter read are atomics: the setters may be
// called from any thread and sessions on different threads take request ids at the same time.

#include "services/downloader/DownloadServiceOptions.h"
#include "services/downloader/RequestId.h"

#include <QObject>

#include <functional>
#include <QString>

class QSemaphore;
class QThreadPool;

namespace Velmar {
namespace Downloader {

class IDownloadSession;

class DownloadService : public QObject {
    Q_OBJECT // for tr() only: the class is never instantiated

public:
    DownloadService() = delete;

    static void init();
    static void release();

    // Settles the worker count and the ideal request size, then makes the session; never fails (a
    // bad URL shows up later as a session error).
    static IDownloadSession* CreateDownloadSession(const QString& url, DownloadServiceOptions options);
    static void DestroyDownloadSession(IDownloadSession* session);
    // Test hook, until sessions exist in this build: makes CreateDownloadSession hand out what
    // `factory` makes (with the settled options); an empty function restores the default.
    using SessionFactory = std::function<IDownloadSession*(const QString&, const DownloadServiceOptions&)>;
    static void setSessionFactoryForTesting(SessionFactory factory);
    // 1 while any session exists, else 0.
    static int GetActiveDownloadSessionCount();

    static float GetDefaultDownloadUtilization();
    static float GetDefaultGameStartingDownloadUtilization();
    static float GetDefaultGameRequestedDownloadUtilization();
    static float GetDefaultPlayingDownloadUtilization();
    static float GetDownloadUtilization();
    static void SetDownloadUtilization(float value);
    static void SetGameRequestedDownloadUtilization(float value);
    static int GetGameStartDownloadSuppressionTimeout();
    static quint64 GetUserDownloadRateLimitBps();
    static void SetUserDownloadRateLimitBps(quint64 bytesPerSecond);
    static bool GetIgnoreUserDownloadRateLimitBps();
    static void SetIgnoreUserDownloadRateLimitBps(bool ignore);
    static bool IsNetworkDownload(const QString& url);

    // ---- read by the downloader itself ----
    // The options as CreateDownloadSession settles them (worker count and ideal request size filled
    // in), with its log lines.
    static DownloadServiceOptions settleSessionOptions(const QString& url, DownloadServiceOptions options);
    static quint64 minRequestSize();
    static quint64 maxRequestSize();
    static quint64 requestTimeOut();
    static quint64 physicalMediaRequestTimeOut();
    static int sessionBaseTick();
    static int tickIncreasePerActiveSession();
    static bool isDownloadLoggingEnabled();
    static QSemaphore* workerPermits(); // null before init and after release
    static QThreadPool* synchronousRequestPool();
    static RequestId takeNextRequestId();
    static int activeSessionCount(); // the real number
};

} // namespace Downloader
} // namespace Velmar
