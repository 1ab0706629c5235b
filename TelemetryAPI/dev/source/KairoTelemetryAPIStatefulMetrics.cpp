// The metric methods that remember something between calls: the active-use, application and
// login clocks, the named performance timers, the counts taken at login, and the LPX error that
// is reported once per content id and message.

#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/metrics/MetricArguments.h"
#include "TelemetryAPI/dev/source/metrics/MetricClock.h"
#include "TelemetryAPI/dev/source/metrics/MetricTypeLists.h"

#include <algorithm>
#include <cstdio>

using namespace VelmarTelemetry;

namespace {

constexpr int kPerformanceTimerCount = 13;
// The LPX error's content id and message together stay within this many characters.
constexpr std::size_t kLpxIpcTextLimit = 240;

struct PerformanceTimer {
    const char* area;
    bool oneShot;
    // 0 while not running, the start (ms since 1970) while running, the elapsed ms once stopped.
    std::uint64_t value;
    bool sent;
    bool stopped;
};

// Process-wide: a one-shot timer reports once per process, whichever interface records it.
struct PerformanceTimerTable {
    std::mutex lock;
    PerformanceTimer timers[kPerformanceTimerCount] = {
        {"Authentication", false, 0, false, false},           {"Bootstrap", false, 0, false, false},
        {"ContentRetrieval", false, 0, false, false},         {"LoginToFriendsList", true, 0, false, false},
        {"LoginToMainPage", true, 0, false, false},           {"LoginToMainPageLoaded", true, 0, false, false},
        {"ShowLoginPage", true, 0, false, false},             {"LoginPageLoaded", true, 0, false, false},
        {"LaunchToShowLoginPage", true, 0, false, false},     {"LoginToSPAInteractive", true, 0, false, false},
        {"RequiredGameUpdateDialog", false, 0, false, false}, {"GeneralGameUpdateDialog", false, 0, false, false},
        {"VelmarAppInit", true, 0, false, false},
    };
};

PerformanceTimerTable& performanceTimers()
{
    static PerformanceTimerTable table;
    return table;
}

// Callers pass a PerformanceTimerEnum, but nothing stops another value from arriving: one outside
// the table is ignored instead of writing past it. Expects the table's lock to be held.
PerformanceTimer* performanceTimer(int timer)
{
    if (timer >= 0 && timer < kPerformanceTimerCount)
        return &performanceTimers().timers[timer];
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance()) {
        char text[128];
        std::snprintf(text, sizeof text, "KairoTelemetryAPI: performance timer %d does not exist; the call is ignored.",
                      timer);
        log->logError(text);
    }
    return nullptr;
}

std::uint32_t seconds32(std::uint64_t milliseconds)
{
    return static_cast<std::uint32_t>(milliseconds / 1000u);
}

} // namespace

void KairoTelemetryAPI::Metric_ACTIVE_TIMER_START()
{
    const std::uint64_t now = MetricNowMilliseconds();
    std::lock_guard<std::mutex> guard(m_clockLock);
    if (m_activeTimerRunning)
        return;
    m_activeTimerRunning = true;
    m_activeTimerStartMs = now;
}

void KairoTelemetryAPI::Metric_ACTIVE_TIMER_END(bool send)
{
    std::uint64_t actv = 0;
    std::uint64_t totl = 0;
    {
        std::lock_guard<std::mutex> guard(m_clockLock);
        if (m_activeTimerStartMs == 0)
            return;
        m_accumulatedActiveMs += MetricNowMilliseconds() - m_activeTimerStartMs;
        m_activeTimerStartMs = MetricNowMilliseconds();
        if (!send || m_accumulatedActiveMs == 0)
            return;
        actv = m_accumulatedActiveMs;
        m_activeTimerRunning = false;
        m_activeTimerStartMs = 0;
        m_accumulatedActiveMs = 0;
        // The total is the time since the running timer started or since the last report, so
        // that the active share of each stretch can be told; 0 when neither is known.
        const std::uint64_t now = MetricNowMilliseconds();
        totl = m_previousActiveReportMs != 0 && now >= m_previousActiveReportMs ? now - m_previousActiveReportMs : 0;
        m_previousActiveReportMs = now;
    }
    CaptureTelemetryData(MetricTypeLists::Metric_ACTIVE_TIMER_END, MetricIdOf::Metric_ACTIVE_TIMER_END,
                         MetricCategoryOf::Metric_ACTIVE_TIMER_END, actv, totl);
}

void KairoTelemetryAPI::Metric_APP_END()
{
    if (m_applicationStartMs == 0)
        return;
    const std::uint64_t now = MetricNowMilliseconds();
    CaptureTelemetryData(MetricTypeLists::Metric_APP_END, MetricIdOf::Metric_APP_END, MetricCategoryOf::Metric_APP_END,
                         seconds32(m_applicationStartMs), seconds32(now), seconds32(now - m_applicationStartMs),
                         static_cast<std::uint32_t>(m_freeToPlay.load()));
}

void KairoTelemetryAPI::Metric_LOGOUT(const char* reas)
{
    // Without a login the values are sent all the same; the servers tell them by strt 0.
    const std::uint64_t login = m_loginTimeMs.load();
    const std::uint64_t now = MetricNowMilliseconds();
    const std::uint32_t time = (static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(login)) / 1000u;
    CaptureTelemetryData(MetricTypeLists::Metric_LOGOUT, MetricIdOf::Metric_LOGOUT, MetricCategoryOf::Metric_LOGOUT,
                         seconds32(login), seconds32(now), time, reas);
}

void KairoTelemetryAPI::Metric_ENTITLEMENT_REFRESH_REQUEST_REFUSED(unsigned int dlta, const char* clnt)
{
    const std::uint64_t now = MetricNowMilliseconds();
    CaptureTelemetryData(MetricTypeLists::Metric_ENTITLEMENT_REFRESH_REQUEST_REFUSED,
                         MetricIdOf::Metric_ENTITLEMENT_REFRESH_REQUEST_REFUSED,
                         MetricCategoryOf::Metric_ENTITLEMENT_REFRESH_REQUEST_REFUSED, static_cast<std::uint32_t>(dlta),
                         clnt, seconds32(now - m_applicationStartMs));
}

void KairoTelemetryAPI::Metric_PERFORMANCE_TIMER_START(PerformanceTimerEnum timer, std::uint64_t startNs)
{
    const std::uint64_t ns = startNs != 0 ? startNs : Yarro::StdC::GetTimeNanoseconds();
    std::lock_guard<std::mutex> guard(performanceTimers().lock);
    if (PerformanceTimer* entry = performanceTimer(timer))
        entry->value = ns / 1000000u;
}

void KairoTelemetryAPI::Metric_PERFORMANCE_TIMER_STOP(PerformanceTimerEnum timer)
{
    const std::uint64_t now = MetricNowMilliseconds();
    std::lock_guard<std::mutex> guard(performanceTimers().lock);
    PerformanceTimer* entry = performanceTimer(timer);
    if (!entry || entry->value == 0)
        return;
    entry->value = now - entry->value;
    entry->stopped = true;
}

void KairoTelemetryAPI::Metric_PERFORMANCE_TIMER_CLEAR(PerformanceTimerEnum timer)
{
    std::lock_guard<std::mutex> guard(performanceTimers().lock);
    if (PerformanceTimer* entry = performanceTimer(timer))
        entry->value = 0;
}

void KairoTelemetryAPI::Metric_PERFORMANCE_TIMER_END(PerformanceTimerEnum timer, unsigned int xtra, unsigned int xtr2,
                                                     const char* xtrs)
{
    const std::uint64_t now = MetricNowMilliseconds();
    const char* area = nullptr;
    std::uint64_t start = 0;
    std::uint32_t elapsed = 0;
    {
        std::lock_guard<std::mutex> guard(performanceTimers().lock);
        PerformanceTimer* entry = performanceTimer(timer);
        if (!entry || entry->value == 0 || (entry->oneShot && entry->sent))
            return;
        if (entry->stopped) {
            elapsed = static_cast<std::uint32_t>(entry->value);
        } else {
            start = entry->value;
            if (now < start)
                return;
            elapsed = static_cast<std::uint32_t>(now - start);
        }
        // The value stays: a repeatable timer reports again from the same start.
        entry->sent = true;
        entry->stopped = false;
        area = entry->area;
    }
    CaptureTelemetryData(MetricTypeLists::Metric_PERFORMANCE_TIMER_END, MetricIdOf::Metric_PERFORMANCE_TIMER_END,
                         MetricCategoryOf::Metric_PERFORMANCE_TIMER_END, area, elapsed,
                         static_cast<std::uint32_t>(xtra), static_cast<std::uint32_t>(xtr2), seconds32(start),
                         seconds32(now), xtrs);
}

void KairoTelemetryAPI::Metric_ENTITLEMENT_GAME_COUNT_LOGIN(int game, int nvgs)
{
    m_gamesAtLogin = game;
    CaptureTelemetryData(MetricTypeLists::Metric_ENTITLEMENT_GAME_COUNT_LOGIN, MetricIdOf::Metric_ENTITLEMENT_GAME_COUNT_LOGIN,
                         MetricCategoryOf::Metric_ENTITLEMENT_GAME_COUNT_LOGIN, static_cast<std::int32_t>(game),
                         static_cast<std::uint32_t>(nvgs));
}

void KairoTelemetryAPI::Metric_ENTITLEMENT_GAME_COUNT_LOGOUT(int totl, int engm, int favo, int hide, int nvgs)
{
    const std::int32_t stgm = m_gamesAtLogin.load();
    // A negative count at login means none was taken: the whole count at logout is the change.
    const std::int32_t degm = stgm < 0 && engm >= 0 ? engm : engm - stgm;
    CaptureTelemetryData(MetricTypeLists::Metric_ENTITLEMENT_GAME_COUNT_LOGOUT,
                         MetricIdOf::Metric_ENTITLEMENT_GAME_COUNT_LOGOUT,
                         MetricCategoryOf::Metric_ENTITLEMENT_GAME_COUNT_LOGOUT, static_cast<std::int32_t>(totl), stgm,
                         static_cast<std::int32_t>(engm), degm, static_cast<std::int32_t>(favo),
                         static_cast<std::int32_t>(hide), static_cast<std::int32_t>(nvgs));
}

void KairoTelemetryAPI::Metric_NON_VELMAR_GAME_COUNT_LOGIN(int totl)
{
    m_nonStoreGamesAtLogin = totl;
    CaptureTelemetryData(MetricTypeLists::Metric_NON_VELMAR_GAME_COUNT_LOGIN, MetricIdOf::Metric_NON_VELMAR_GAME_COUNT_LOGIN,
                         MetricCategoryOf::Metric_NON_VELMAR_GAME_COUNT_LOGIN, static_cast<std::uint32_t>(totl));
}

void KairoTelemetryAPI::Metric_NON_VELMAR_GAME_COUNT_LOGOUT(int totl)
{
    const std::int32_t sttl = m_nonStoreGamesAtLogin.load();
    const std::int32_t detl = totl - sttl;
    if (detl < 0)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_NON_VELMAR_GAME_COUNT_LOGOUT,
                         MetricIdOf::Metric_NON_VELMAR_GAME_COUNT_LOGOUT,
                         MetricCategoryOf::Metric_NON_VELMAR_GAME_COUNT_LOGOUT, sttl, static_cast<std::int32_t>(totl),
                         detl);
}

void KairoTelemetryAPI::Metric_ERROR_LPX_IPC(const char* ctid, const char* message)
{
    const YarroSTL::string8 contentId(MetricText(ctid));
    YarroSTL::string8 text(MetricText(message));
    // 1. The end of a message tells most; its front goes.
    if (contentId.size() + text.size() >= kLpxIpcTextLimit) {
        const std::size_t keep = contentId.size() >= kLpxIpcTextLimit ? 0 : kLpxIpcTextLimit - contentId.size();
        text.erase(0, text.size() - std::min(keep, text.size()));
    }
    // 2. and 3.
    if (TelemetryConfig::wasLpxIpcErrorReported(contentId + text))
        return;
    // 4.
    CaptureTelemetryData(MetricTypeLists::Metric_ERROR_LPX_IPC, MetricIdOf::Metric_ERROR_LPX_IPC,
                         MetricCategoryOf::Metric_ERROR_LPX_IPC, contentId.c_str(), text.c_str());
}

void KairoTelemetryAPI::Metric_ERROR_LPX_IPC(const char* first, const char* second, int number)
{
    YarroSTL::string8 message(MetricText(first));
    message += ',';
    message += MetricText(second);
    message += ',';
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    message += digits;
    const YarroSTL::string8 contentId = TelemetryConfig::getLpxContext();
    Metric_ERROR_LPX_IPC(contentId.c_str(), message.c_str());
}
