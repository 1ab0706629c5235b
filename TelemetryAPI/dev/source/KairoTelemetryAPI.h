#pragma once
// The process-wide telemetry interface: one method per metric, and the operations through which
// the program configures telemetry. Every metric method ends in CaptureTelemetryData with its
// type list, metric id, category and values; the concrete interface builds and routes the event.
//
// The metric methods are generated from metrics/MetricCatalogue.tsv.

#include "TelemetryAPI/dev/source/TelemetryDataFormatTypes.h"
#include "TelemetryAPI/dev/source/TelemetryDownloadSession.h"
#include "TelemetryAPI/dev/source/TelemetrySession.h"
#include "TelemetryAPI/dev/source/TelemetrySessionTable.h"

#include "support/allocator/YarroSTL.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace VelmarTelemetry {
class HardwareSurvey;
}
class ITelemetryEventListener;

class KairoTelemetryAPI {
public:
    // Where a game launch came from; the names go into the game-session events.
    enum LaunchSource {
        LaunchSourceUnknown = 0,
        LaunchSourceDesktop = 1,
        LaunchSourceClient = 2,
        LaunchSourceMpInvite = 3,
        LaunchSourceQesh = 4,
        LaunchSourceSdk = 5,
        LaunchSourceSoftwareId = 6,
        LaunchSourceSteam = 7,
        LaunchSourceEpic = 8,
    };
    // The named performance timers, one per measured stretch of the client's start and login. The
    // type holds any int: a number outside the table is valid and is ignored.
    enum PerformanceTimerEnum : int {
        Authentication = 0,
        Bootstrap = 1,
        ContentRetrieval = 2,
        LoginToFriendsList = 3,
        LoginToMainPage = 4,
        LoginToMainPageLoaded = 5,
        ShowLoginPage = 6,
        LoginPageLoaded = 7,
        LaunchToShowLoginPage = 8,
        LoginToSPAInteractive = 9,
        RequiredGameUpdateDialog = 10,
        GeneralGameUpdateDialog = 11,
        VelmarAppInit = 12,
    };
    enum PowerModeEnum { PowerSleep = 0, PowerWake = 1, PowerShutdown = 2 };
    enum DefaultTabSetting { DefaultTabHome = 0, DefaultTabMyGames = 1, DefaultTabStore = 2, DefaultTabDecide = 3 };
    enum LUMOEnableSetting { LUMODisabled = 0, LUMOAllGames = 1, LUMOSupportedGames = 2 };
    // The settings page's views are numbered by the client's UI; telemetry carries only the number.
    enum GUISettingsViewEnum : std::uint32_t {};
    // Whether a settings file is readable and writable after its permissions were repaired.
    enum SettingFixResult : std::uint32_t { SettingFixFailed = 0, SettingFixSucceeded = 1 };

    KairoTelemetryAPI();
    virtual ~KairoTelemetryAPI();
    KairoTelemetryAPI(const KairoTelemetryAPI&) = delete;
    KairoTelemetryAPI& operator=(const KairoTelemetryAPI&) = delete;

    virtual VelmarTelemetry::HardwareSurvey* getHardwareSurvey() = 0;
    virtual void startHardwareSurvey() = 0;
    virtual void setPersona(std::uint64_t userId, const char* locale, bool underage) = 0;
    virtual std::int32_t resetPersona() = 0;
    virtual void setSorvelFilter(const YarroSTL::string8& filter) = 0;
    virtual void setReleaseFlag(bool release) = 0;
    virtual void setLpxContext(const YarroSTL::string8& context) = 0;
    virtual std::int32_t startSending() = 0;
    virtual void setProductIdSuffix(const YarroSTL::string8& suffix) = 0;
    virtual YarroSTL::string8 clearProductIdSuffix() = 0;
    virtual bool hasProductIdSuffix() = 0;
    virtual void setShutdownTimeout(std::uint32_t milliseconds) = 0;
    virtual void setTelemetryLevel(bool all) = 0;
    virtual void setUnderage(bool underage) = 0;
    virtual void setSubscriberStatus(std::int32_t status) = 0;
    virtual void addEventListener(ITelemetryEventListener* listener) = 0;
    virtual void removeEventListener(ITelemetryEventListener* listener) = 0;
    // The first two variable arguments are the u32 metric id and category, then one value per
    // further entry of `types`. The result has no meaning.
    virtual std::int32_t CaptureTelemetryData(const TelemetryDataFormatTypes* types, ...) = 0;
    virtual bool isNonCriticalEnabled() = 0;
    // 0 not set, 1 critical only, 2 all.
    virtual std::int32_t getTelemetryLevel() = 0;
    // 0 not set, 1 true, 2 false.
    virtual std::int32_t getUnderage() = 0;

    // Text ids: 0 for a null or empty text; the 16-bit form gives the id of its UTF-8 text.
    static std::uint64_t CalculateIdFromString8(const char* text);
    static std::uint64_t CalculateIdFromString16(const char16_t* text);
    // The machine identity's machine-id text.
    YarroSTL::string8 GetMacAddr();
    // The machine hash as 16 upper-case hexadecimal digits, high half first.
    YarroSTL::string8 GetTelemetryMachineHash();
    // Waits for the hardware survey; false when it has not finished.
    bool IsComputerSurfacePro();

#include "TelemetryAPI/dev/source/metrics/KairoTelemetryAPIMetrics.inc"

    // The running timer marks where the active-use report measures its total time from. A start
    // of 0 means now.
    void RUNNING_TIMER_START(std::uint64_t startNs);
    void RUNNING_TIMER_CLEAR();

    // Values the program hands over for the events that report them later.
    void SetLocale(const char* locale);
    void SetBootstrapVersion(const char* version);
    void SetGameLaunchSource(LaunchSource source);
    void SetIsFreeToPlayQesh(bool flag);
    // Progress of a download that was started; an unknown content id changes nothing.
    void UpdateDownloadSession(const char* contentId, std::uint64_t byteCount, std::uint64_t bitRate);
    YarroSTL::string8 hashedCorvaneId();
    YarroSTL::string8 sessionIdAsHex();

    // A game launch announced ahead of its game session. When an announced launch is still
    // pending, that game never started: the call reports it before it stores the new one.
    void setAlternateSoftwareIDLaunch(const YarroSTL::string8& source, const YarroSTL::string8& contentId);
    void setSDKStartGameLaunch(const YarroSTL::string8& source, const YarroSTL::string8& contentId);

    // Values of the dynamic configuration; one the core ini file set stays.
    void setTelemetryServer(const YarroSTL::string8& url);
    void setCountriesBlacklist(const YarroSTL::string8& text);
    void setHooksBlacklist(const YarroSTL::string8& text);
    void setSorvelDataPercentage(const YarroSTL::string8& text);
    void setSorvelSendingNonCritical(bool send);
    void setSorvelServer(const YarroSTL::string8& text);

protected:
    // Metric methods run on any thread; these are read there while the program's flow sets them.
    const std::uint64_t m_applicationStartMs;
    std::atomic<bool> m_freeToPlay{false};
    std::atomic<bool> m_autoStart{false};
    std::atomic<int> m_gameLaunchSource{LaunchSourceUnknown};
    YarroSTL::string8 localeText() const;

private:
    // Source text and content id of a launch waiting for its game session.
    struct PendingLaunch {
        YarroSTL::string8 source;
        YarroSTL::string8 contentId;
    };
    // Ties a local sign-in request to the login events that follow it.
    struct LoginContext {
        std::mutex lock;
        bool localSignIn = false;
        YarroSTL::string8 requestingSite;
    };

    void recordHardwareBatch();
    // Puts `next` into the slot and returns what it held, as one step under m_pendingLaunchLock.
    std::optional<PendingLaunch> exchangePendingLaunch(std::optional<PendingLaunch>& slot,
                                                       std::optional<PendingLaunch> next);

    mutable std::mutex m_localeLock;
    YarroSTL::string8 m_locale;

    // The running timer and the active-use clock change together.
    std::mutex m_clockLock;
    bool m_runningTimerRunning = false;
    std::uint64_t m_previousActiveReportMs = 0;
    bool m_activeTimerRunning = false;
    std::uint64_t m_activeTimerStartMs = 0;
    std::uint64_t m_accumulatedActiveMs = 0;

    std::atomic<std::uint64_t> m_loginTimeMs{0};
    std::atomic<std::int32_t> m_nonStoreGamesAtLogin{0};
    std::atomic<std::int32_t> m_gamesAtLogin{0};

    VelmarTelemetry::TelemetrySessionTable<VelmarTelemetry::TelemetrySession> m_gameSessions;
    VelmarTelemetry::TelemetrySessionTable<VelmarTelemetry::TelemetryDownloadSession> m_downloadSessions;
    VelmarTelemetry::TelemetrySessionTable<VelmarTelemetry::TelemetrySession> m_installSessions;
    LoginContext m_loginContext;

    std::mutex m_pendingLaunchLock;
    std::optional<PendingLaunch> m_pendingAlternateSoftwareIdLaunch;
    std::optional<PendingLaunch> m_pendingSdkLaunch;

#include "TelemetryAPI/dev/source/metrics/KairoTelemetryAPIPrivateMetrics.inc"
};
