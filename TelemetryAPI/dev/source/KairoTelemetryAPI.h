#pragma once
// The process-wide telemetry interface: one method per metric, and the operations through which
// the program configures telemetry. Every metric method ends in CaptureTelemetryData with its
// type list, metric id, category and values; the concrete interface builds and routes the event.
//
// The metric methods are generated from metrics/MetricCatalogue.tsv.

#include "TelemetryAPI/dev/source/TelemetryDataFormatTypes.h"

#include "support/allocator/YarroSTL.h"

#include <atomic>
#include <cstdint>
#include <mutex>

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
    // The named performance timers, one per measured stretch of the client's start and login.
    enum PerformanceTimerEnum {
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

#include "TelemetryAPI/dev/source/metrics/KairoTelemetryAPIMetrics.inc"

protected:
    // Metric methods run on any thread; these are read there while the program's flow sets them.
    const std::uint64_t m_applicationStartMs;
    std::atomic<bool> m_freeToPlay{false};
    std::atomic<bool> m_autoStart{false};
    std::atomic<int> m_gameLaunchSource{LaunchSourceUnknown};
    YarroSTL::string8 localeText() const;

private:
    mutable std::mutex m_localeLock;
    YarroSTL::string8 m_locale;

#include "TelemetryAPI/dev/source/metrics/KairoTelemetryAPIPrivateMetrics.inc"
};
