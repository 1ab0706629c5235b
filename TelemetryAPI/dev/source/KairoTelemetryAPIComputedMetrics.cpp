// The metric methods that compute an attribute instead of forwarding it: names of enumerations,
// values read from the interface, the machine identity and the hardware survey, and the linked
// pair of events of an immediate download error.

#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "TelemetryAPI/dev/source/HardwareSurvey.h"
#include "TelemetryAPI/dev/source/RandomErrorNumber.h"
#include "TelemetryAPI/dev/source/SystemInformation.h"
#include "TelemetryAPI/dev/source/TelemetryUrl.h"
#include "TelemetryAPI/dev/source/metrics/MetricArguments.h"
#include "TelemetryAPI/dev/source/metrics/MetricTypeLists.h"

#include "support/stdc/Time.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

using namespace VelmarTelemetry;

namespace {

std::uint64_t nowSeconds()
{
    return Yarro::StdC::GetTimeNanoseconds() / 1000000000u;
}

const char* defaultTabName(int tab)
{
    static const char* const names[] = {"Home", "MyGames", "Store", "Decide"};
    return tab >= 0 && tab < 4 ? names[tab] : "";
}

const char* lumoEnableName(int setting)
{
    static const char* const names[] = {"Disabled", "AllGames", "SupportedGames"};
    return setting >= 0 && setting < 3 ? names[setting] : "";
}

const char* powerModeName(int mode)
{
    static const char* const names[] = {"PowerSleep", "PowerWake", "PowerShutdown"};
    return mode >= 0 && mode < 3 ? names[mode] : "";
}

// "platform, name(bits bits)", "cpu (count/cores)" and "card (MiB) - card (MiB) ...".
struct SurveyTexts {
    YarroSTL::string8 os;
    YarroSTL::string8 cpus;
    YarroSTL::string8 gpus;
};

SurveyTexts surveyTexts(HardwareSurvey& survey)
{
    SurveyTexts texts;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%s, %s(%d bits)", survey.GetOsName(), survey.GetOsVersion(),
                  static_cast<int>(survey.GetOsBitness()));
    texts.os = buffer;
    std::snprintf(buffer, sizeof buffer, "%s (%d/%d)", survey.GetCpuName(), static_cast<int>(survey.GetCpuCount()),
                  static_cast<int>(survey.GetCpuCoreCount()));
    texts.cpus = buffer;
    for (std::uint32_t i = 0; i < survey.GetVideoAdapterCount(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%s (%d)", survey.GetVideoAdapterName(i),
                      static_cast<int>(survey.GetVideoMemoryMiB(i)));
        if (i > 0)
            texts.gpus += " - ";
        texts.gpus += buffer;
    }
    return texts;
}

} // namespace

void KairoTelemetryAPI::Metric_GAME_FORWARD_REQUEST(const char* ctid, const char* gmvs, const char* addx,
                                                    LaunchSource source)
{
    CaptureTelemetryData(MetricTypeLists::Metric_GAME_FORWARD_REQUEST, MetricIdOf::Metric_GAME_FORWARD_REQUEST,
                         MetricCategoryOf::Metric_GAME_FORWARD_REQUEST, ctid, gmvs, addx, LaunchSourceName(source));
}

void KairoTelemetryAPI::Metric_GAME_SESSION_UNMONITORED(const char* ctid, const char* ltyp, const char* addx,
                                                        const char* gmvs)
{
    // The launch source stays for the next game session, which reports and resets it.
    CaptureTelemetryData(MetricTypeLists::Metric_GAME_SESSION_UNMONITORED, MetricIdOf::Metric_GAME_SESSION_UNMONITORED,
                         MetricCategoryOf::Metric_GAME_SESSION_UNMONITORED, ctid, ltyp,
                         LaunchSourceName(m_gameLaunchSource.load()), addx, gmvs);
}

void KairoTelemetryAPI::Metric_GUI_MYGAMEVIEWSTATEEXIT(int view)
{
    CaptureTelemetryData(MetricTypeLists::Metric_GUI_MYGAMEVIEWSTATEEXIT, MetricIdOf::Metric_GUI_MYGAMEVIEWSTATEEXIT,
                         MetricCategoryOf::Metric_GUI_MYGAMEVIEWSTATEEXIT, view == 0 ? "grid" : "list");
}

void KairoTelemetryAPI::Metric_GUI_MYGAMEVIEWSTATETOGGLE(int view)
{
    CaptureTelemetryData(MetricTypeLists::Metric_GUI_MYGAMEVIEWSTATETOGGLE, MetricIdOf::Metric_GUI_MYGAMEVIEWSTATETOGGLE,
                         MetricCategoryOf::Metric_GUI_MYGAMEVIEWSTATETOGGLE, view == 0 ? "grid" : "list");
}

void KairoTelemetryAPI::Metric_USER_PROFILE_VIEWGAMESOURCE(const char* source)
{
    const char* text = MetricText(source);
    std::uint32_t srcx = 0;
    if (std::strcmp(text, "EXPANSION") == 0)
        srcx = 2;
    else if (std::strcmp(text, "DETAILS") == 0)
        srcx = 1;
    CaptureTelemetryData(MetricTypeLists::Metric_USER_PROFILE_VIEWGAMESOURCE, MetricIdOf::Metric_USER_PROFILE_VIEWGAMESOURCE,
                         MetricCategoryOf::Metric_USER_PROFILE_VIEWGAMESOURCE, srcx);
}

void KairoTelemetryAPI::Metric_APP_POWER_MODE(PowerModeEnum mode)
{
    CaptureTelemetryData(MetricTypeLists::Metric_APP_POWER_MODE, MetricIdOf::Metric_APP_POWER_MODE,
                         MetricCategoryOf::Metric_APP_POWER_MODE, static_cast<std::uint32_t>(nowSeconds()),
                         powerModeName(mode));
}

void KairoTelemetryAPI::Metric_CRITICAL_PERFORMANCE_TIMER(const char* area, unsigned int time, unsigned int xtra,
                                                          unsigned int xtr2, std::uint64_t startMs,
                                                          std::uint64_t endMs, const char* xtrs)
{
    CaptureTelemetryData(MetricTypeLists::Metric_CRITICAL_PERFORMANCE_TIMER, MetricIdOf::Metric_CRITICAL_PERFORMANCE_TIMER,
                         MetricCategoryOf::Metric_CRITICAL_PERFORMANCE_TIMER, area, static_cast<std::uint32_t>(time),
                         static_cast<std::uint32_t>(xtra), static_cast<std::uint32_t>(xtr2),
                         static_cast<std::uint32_t>(startMs / 1000u), static_cast<std::uint32_t>(endMs / 1000u), xtrs);
}

void KairoTelemetryAPI::Metric_ENTITLEMENT_REFRESH_COMPLETED(std::uint64_t stme, unsigned int cent, unsigned int dlta)
{
    const std::uint64_t loct = nowSeconds();
    const std::int64_t devi = static_cast<std::int64_t>(loct - stme);
    CaptureTelemetryData(MetricTypeLists::Metric_ENTITLEMENT_REFRESH_COMPLETED, MetricIdOf::Metric_ENTITLEMENT_REFRESH_COMPLETED,
                         MetricCategoryOf::Metric_ENTITLEMENT_REFRESH_COMPLETED, stme, static_cast<std::uint32_t>(cent),
                         static_cast<std::uint32_t>(dlta), loct, devi);
}

void KairoTelemetryAPI::Metric_APP_INSTALL(const char* /*text*/)
{
    const char* browser = NonQTVelmarServices::SystemInformation::instance().GetDefaultBrowser();
    CaptureTelemetryData(MetricTypeLists::Metric_APP_INSTALL, MetricIdOf::Metric_APP_INSTALL,
                         MetricCategoryOf::Metric_APP_INSTALL, metricFlag(m_freeToPlay.load()), browser);
}

void KairoTelemetryAPI::Metric_APP_SETTINGS(bool beta, bool admn, bool priv, bool asrt, bool free, unsigned int rame)
{
    m_autoStart = asrt;
    m_freeToPlay = free;
    const YarroSTL::string8 bver = NonQTVelmarServices::SystemInformation::instance().GetBootstrapVersion();
    CaptureTelemetryData(MetricTypeLists::Metric_APP_SETTINGS, MetricIdOf::Metric_APP_SETTINGS,
                         MetricCategoryOf::Metric_APP_SETTINGS, metricFlag(admn), metricFlag(priv), metricFlag(asrt), metricFlag(beta),
                         metricFlag(free), static_cast<std::uint32_t>(rame), bver.c_str());
}

void KairoTelemetryAPI::Metric_NUX_START(const char* step, const char* strt)
{
    CaptureTelemetryData(MetricTypeLists::Metric_NUX_START, MetricIdOf::Metric_NUX_START, MetricCategoryOf::Metric_NUX_START,
                         step, strt, metricFlag(m_freeToPlay.load()));
}

void KairoTelemetryAPI::Metric_PRIVACY_SETTINGS()
{
    const int level = getTelemetryLevel();
    const int underage = getUnderage();
    const char* send = level == 2 && underage == 2 ? "true" : "false";
    CaptureTelemetryData(MetricTypeLists::Metric_PRIVACY_SETTINGS, MetricIdOf::Metric_PRIVACY_SETTINGS,
                         MetricCategoryOf::Metric_PRIVACY_SETTINGS, TelemetryLevelName(level), TriStateName(underage), send);
}

void KairoTelemetryAPI::Metric_SETTINGS(bool alog, bool apat, bool asrt, bool aclu, bool beta, bool clod, bool hwoi,
                                        DefaultTabSetting dtab, LUMOEnableSetting lmoe)
{
    // The locale is sent whether or not the survey finished; an unfinished one gives its initial text.
    HardwareSurvey* survey = getHardwareSurvey();
    if (survey)
        survey->waitForSurvey();
    const YarroSTL::string8 oslo = survey ? survey->GetOsLocaleName() : "";
    const YarroSTL::string8 lang = localeText();
    CaptureTelemetryData(MetricTypeLists::Metric_SETTINGS, MetricIdOf::Metric_SETTINGS, MetricCategoryOf::Metric_SETTINGS,
                         lang.c_str(), metricFlag(alog), metricFlag(apat), metricFlag(asrt), metricFlag(aclu), metricFlag(beta), metricFlag(clod), metricFlag(!hwoi),
                         defaultTabName(dtab), lumoEnableName(lmoe), oslo.c_str());
}

void KairoTelemetryAPI::Metric_LUMO_HOOKING_BEGIN(const char* ctid, std::int64_t tstp, unsigned int ppid, bool surv)
{
    SurveyTexts texts;
    HardwareSurvey* survey = getHardwareSurvey();
    if (surv && survey && survey->waitForSurvey())
        texts = surveyTexts(*survey);
    CaptureTelemetryData(MetricTypeLists::Metric_LUMO_HOOKING_BEGIN, MetricIdOf::Metric_LUMO_HOOKING_BEGIN,
                         MetricCategoryOf::Metric_LUMO_HOOKING_BEGIN, ctid, tstp, static_cast<std::uint32_t>(ppid),
                         texts.os.c_str(), texts.cpus.c_str(), texts.gpus.c_str());
}

void KairoTelemetryAPI::Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO(const char* ctid, const char* err1, const char* url,
                                                              const char* func, unsigned int line)
{
    // Both events carry the same random id, so the full URL can be joined to its error.
    const std::uint32_t ueid = RandomErrorNumber();
    const YarroSTL::string8 host = GetUrlHost(MetricText(url));
    CaptureTelemetryData(MetricTypeLists::Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO, MetricIdOf::Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO,
                         MetricCategoryOf::Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO, ctid, ueid, err1, host.c_str(), func,
                         static_cast<std::uint32_t>(line));
    CaptureTelemetryData(MetricTypeLists::Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO_2,
                         MetricIdOf::Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO_2,
                         MetricCategoryOf::Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO_2, ueid, url);
}
