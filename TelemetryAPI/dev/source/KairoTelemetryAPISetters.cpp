// The operations through which the program hands telemetry what its events report later: the
// running timer, session values, announced game launches and the dynamic configuration's values.

#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "TelemetryAPI/dev/source/SystemInformation.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryPersona.h"
#include "TelemetryAPI/dev/source/metrics/MetricArguments.h"
#include "TelemetryAPI/dev/source/metrics/MetricTypeLists.h"

#include "support/stdc/Time.h"

using namespace VelmarTelemetry;

void KairoTelemetryAPI::RUNNING_TIMER_START(std::uint64_t startNs)
{
    const std::uint64_t ns = startNs != 0 ? startNs : Yarro::StdC::GetTimeNanoseconds();
    std::lock_guard<std::mutex> guard(m_clockLock);
    if (m_runningTimerRunning)
        return;
    m_runningTimerRunning = true;
    m_previousActiveReportMs = ns / 1000000u;
}

void KairoTelemetryAPI::RUNNING_TIMER_CLEAR()
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    if (!m_runningTimerRunning)
        return;
    m_runningTimerRunning = false;
    m_previousActiveReportMs = 0;
}

void KairoTelemetryAPI::SetLocale(const char* locale)
{
    // The servers know locales as "enUS": only the first underscore goes, as in "zhHant_TW".
    YarroSTL::string8 text(MetricText(locale));
    const std::size_t underscore = text.find('_');
    if (underscore != YarroSTL::string8::npos)
        text.erase(underscore, 1);
    std::lock_guard<std::mutex> guard(m_localeLock);
    m_locale = text;
}

void KairoTelemetryAPI::SetBootstrapVersion(const char* version)
{
    NonQTVelmarServices::SystemInformation::instance().SetBootstrapVersion(version);
}

void KairoTelemetryAPI::SetGameLaunchSource(LaunchSource source)
{
    m_gameLaunchSource = source;
}

void KairoTelemetryAPI::SetIsFreeToPlayQesh(bool flag)
{
    m_freeToPlay = flag;
}

void KairoTelemetryAPI::UpdateDownloadSession(const char* contentId, std::uint64_t byteCount, std::uint64_t bitRate)
{
    TelemetrySessionTable<TelemetryDownloadSession>::Access sessions(m_downloadSessions);
    if (TelemetryDownloadSession* session = sessions.find(MetricText(contentId))) {
        session->byteCount = byteCount;
        session->bitRate = bitRate;
    }
}

YarroSTL::string8 KairoTelemetryAPI::hashedCorvaneId()
{
    return TelemetryPersona::getHashedUserIdText();
}

YarroSTL::string8 KairoTelemetryAPI::sessionIdAsHex()
{
    return TelemetryConfig::getSessionIdAsHex();
}

std::optional<KairoTelemetryAPI::PendingLaunch> KairoTelemetryAPI::exchangePendingLaunch(
    std::optional<PendingLaunch>& slot, std::optional<PendingLaunch> next)
{
    std::lock_guard<std::mutex> guard(m_pendingLaunchLock);
    slot.swap(next);
    return next;
}

void KairoTelemetryAPI::setAlternateSoftwareIDLaunch(const YarroSTL::string8& source,
                                                     const YarroSTL::string8& contentId)
{
    // 2. comes first: a game session starting meanwhile consumes either launch, never both.
    const std::optional<PendingLaunch> neverLaunched =
        exchangePendingLaunch(m_pendingAlternateSoftwareIdLaunch, PendingLaunch{source, contentId});
    // 1.
    if (neverLaunched) {
        CaptureTelemetryData(MetricTypeLists::Metric_GAME_SESSION_START_2, MetricIdOf::Metric_GAME_SESSION_START_2,
                             MetricCategoryOf::Metric_GAME_SESSION_START_2, neverLaunched->source.c_str(),
                             "software_id", "game never launched", neverLaunched->contentId.c_str());
    }
}

void KairoTelemetryAPI::setSDKStartGameLaunch(const YarroSTL::string8& source, const YarroSTL::string8& contentId)
{
    const std::optional<PendingLaunch> neverLaunched =
        exchangePendingLaunch(m_pendingSdkLaunch, PendingLaunch{source, contentId});
    if (neverLaunched) {
        CaptureTelemetryData(MetricTypeLists::Metric_GAME_SESSION_START_3, MetricIdOf::Metric_GAME_SESSION_START_3,
                             MetricCategoryOf::Metric_GAME_SESSION_START_3, neverLaunched->source.c_str(),
                             neverLaunched->contentId.c_str(), "Lost");
    }
}

void KairoTelemetryAPI::setTelemetryServer(const YarroSTL::string8& url)
{
    TelemetryConfig::setTelemetryServer(url);
}

void KairoTelemetryAPI::setCountriesBlacklist(const YarroSTL::string8& text)
{
    TelemetryConfig::setCountriesBlacklist(text);
}

void KairoTelemetryAPI::setHooksBlacklist(const YarroSTL::string8& text)
{
    TelemetryConfig::setHooksBlacklist(text);
}

void KairoTelemetryAPI::setSorvelDataPercentage(const YarroSTL::string8& text)
{
    TelemetryConfig::setSorvelDataPercentage(text);
}

void KairoTelemetryAPI::setSorvelSendingNonCritical(bool send)
{
    TelemetryConfig::setSorvelSendingNonCritical(send);
}

void KairoTelemetryAPI::setSorvelServer(const YarroSTL::string8& text)
{
    TelemetryConfig::setSorvelServer(text);
}
