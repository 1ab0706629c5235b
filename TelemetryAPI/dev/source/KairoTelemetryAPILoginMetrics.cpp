// The login events and the login context that ties a local sign-in request to them, and the
// batch of hardware events sent at a login when the machine changed since the last one.

#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "TelemetryAPI/dev/source/HardwareSurvey.h"
#include "TelemetryAPI/dev/source/TelemetryHex.h"
#include "TelemetryAPI/dev/source/metrics/MetricArguments.h"
#include "TelemetryAPI/dev/source/metrics/MetricClock.h"
#include "TelemetryAPI/dev/source/metrics/MetricTypeLists.h"

using namespace VelmarTelemetry;

// Every login method holds the context's lock up to and including its capture, so a login event
// and its hardware events never interleave with those of another login method.

void KairoTelemetryAPI::Metric_LOCALHOST_AUTH_SSO_START(const char* type, const char* uuid, const char* orgn)
{
    std::lock_guard<std::mutex> guard(m_loginContext.lock);
    m_loginContext.localSignIn = true;
    m_loginContext.requestingSite = MetricText(orgn);
    CaptureTelemetryData(MetricTypeLists::Metric_LOCALHOST_AUTH_SSO_START, MetricIdOf::Metric_LOCALHOST_AUTH_SSO_START,
                         MetricCategoryOf::Metric_LOCALHOST_AUTH_SSO_START, type,
                         m_loginContext.requestingSite.c_str(), uuid);
}

void KairoTelemetryAPI::Metric_LOGIN_START(const char* type)
{
    std::lock_guard<std::mutex> guard(m_loginContext.lock);
    CaptureTelemetryData(MetricTypeLists::Metric_LOGIN_START, MetricIdOf::Metric_LOGIN_START,
                         MetricCategoryOf::Metric_LOGIN_START, type,
                         static_cast<std::uint32_t>(m_loginContext.localSignIn), m_loginContext.requestingSite.c_str(),
                         static_cast<std::uint32_t>(m_freeToPlay.load()));
}

void KairoTelemetryAPI::Metric_LOGIN_OK(bool online, bool uage, const char* type, bool skipHardware)
{
    std::lock_guard<std::mutex> guard(m_loginContext.lock);
    CaptureTelemetryData(MetricTypeLists::Metric_LOGIN_OK, MetricIdOf::Metric_LOGIN_OK, MetricCategoryOf::Metric_LOGIN_OK,
                         online ? "online" : "offline", static_cast<std::uint32_t>(uage), type,
                         static_cast<std::uint32_t>(m_loginContext.localSignIn), m_loginContext.requestingSite.c_str(),
                         static_cast<std::uint32_t>(m_freeToPlay.load()));
    m_loginContext.localSignIn = false;
    m_loginContext.requestingSite.clear();
    m_loginTimeMs = MetricNowMilliseconds();
    if (!skipHardware)
        recordHardwareBatch();
}

void KairoTelemetryAPI::Metric_LOGIN_FAIL(const char* svcd, int code, const char* type, int http, const char* urlx,
                                          int qerr, const char* styp, const char* desc, const char* qstr)
{
    m_loginTimeMs = 0;
    // A login address may carry codes and tokens in its query values; the event keeps their names.
    const YarroSTL::string8 address = WithoutQueryValues(urlx);
    std::lock_guard<std::mutex> guard(m_loginContext.lock);
    CaptureTelemetryData(MetricTypeLists::Metric_LOGIN_FAIL, MetricIdOf::Metric_LOGIN_FAIL,
                         MetricCategoryOf::Metric_LOGIN_FAIL, svcd, desc, static_cast<std::int32_t>(code), type,
                         static_cast<std::int32_t>(http), address.c_str(), static_cast<std::int32_t>(qerr), styp,
                         static_cast<std::uint32_t>(m_autoStart.load()),
                         static_cast<std::uint32_t>(m_loginContext.localSignIn), m_loginContext.requestingSite.c_str(),
                         static_cast<std::uint32_t>(m_freeToPlay.load()), qstr);
    m_loginContext.localSignIn = false;
    m_loginContext.requestingSite.clear();
}

void KairoTelemetryAPI::Metric_LOGIN_COOKIE_LOAD(const char* stat, int code)
{
    std::lock_guard<std::mutex> guard(m_loginContext.lock);
    CaptureTelemetryData(MetricTypeLists::Metric_LOGIN_COOKIE_LOAD, MetricIdOf::Metric_LOGIN_COOKIE_LOAD,
                         MetricCategoryOf::Metric_LOGIN_COOKIE_LOAD, stat, static_cast<std::int32_t>(code));
}

void KairoTelemetryAPI::Metric_LOGIN_COOKIE_SAVE(const char* stat, int code)
{
    std::lock_guard<std::mutex> guard(m_loginContext.lock);
    CaptureTelemetryData(MetricTypeLists::Metric_LOGIN_COOKIE_SAVE, MetricIdOf::Metric_LOGIN_COOKIE_SAVE,
                         MetricCategoryOf::Metric_LOGIN_COOKIE_SAVE, stat, static_cast<std::int32_t>(code));
}

void KairoTelemetryAPI::recordHardwareBatch()
{
    // The machine is described once per change; an unfinished survey describes nothing.
    HardwareSurvey* survey = getHardwareSurvey();
    if (!survey || !survey->waitForSurvey() || survey->IsSurveyUnchanged())
        return;
    Metric_HW_OS(*survey);
    Metric_HW_CPU(*survey);
    Metric_HW_VIDEO(*survey);
    Metric_HW_WEBCAM(*survey);
    Metric_HW_DISPLAY(*survey);
    Metric_HW_RESOLUTION(*survey);
    Metric_HW_MEM(*survey);
    Metric_HW_MICROPHONE(*survey);
    Metric_HW_HDD(*survey);
    Metric_HW_ODD(*survey);
    Metric_APP_MCID(*survey);
    Metric_SETTINGS_PROP_READ_ERROR(*survey);
}

void KairoTelemetryAPI::Metric_HW_OS(const HardwareSurvey& survey)
{
    CaptureTelemetryData(MetricTypeLists::Metric_HW_OS, MetricIdOf::Metric_HW_OS, MetricCategoryOf::Metric_HW_OS,
                         survey.GetOsBitness(), survey.GetOsBuildNumber(), survey.GetOsName(),
                         survey.GetOsServicePack(), survey.GetHypervisorName());
}

void KairoTelemetryAPI::Metric_HW_CPU(const HardwareSurvey& survey)
{
    // Serials leave the machine only as digests.
    const YarroSTL::string8 msrl = Md5HexOfText(survey.GetBoardSerialNumber().c_str());
    const YarroSTL::string8 bsrl = Md5HexOfText(survey.GetBiosSerialNumber().c_str());
    CaptureTelemetryData(MetricTypeLists::Metric_HW_CPU, MetricIdOf::Metric_HW_CPU, MetricCategoryOf::Metric_HW_CPU,
                         survey.GetCpuName(), survey.GetCpuCount(), survey.GetCpuCoreCount(), survey.GetCpuSpeedGhz(),
                         survey.GetCpuInstructionSets(), survey.GetBiosVersion(), survey.GetBoardManufacturer(),
                         msrl.c_str(), bsrl.c_str(), static_cast<std::uint32_t>(survey.GetSurfaceProCode()));
}

// The per-device loops read the count again after each event, as the survey reports it.

void KairoTelemetryAPI::Metric_HW_VIDEO(const HardwareSurvey& survey)
{
    for (std::uint32_t i = 0; i < survey.GetVideoAdapterCount(); ++i) {
        CaptureTelemetryData(MetricTypeLists::Metric_HW_VIDEO, MetricIdOf::Metric_HW_VIDEO,
                             MetricCategoryOf::Metric_HW_VIDEO, survey.GetVideoAdapterCount(), i + 1,
                             survey.GetVideoAdapterName(i), survey.GetVideoProcessor(i),
                             survey.GetVideoAdapterDescription(i), survey.GetVideoAdapterCompatibility(i),
                             survey.GetVideoAdapterCaption(i), survey.GetVideoBitsPerPixel(i),
                             survey.GetVideoMemoryMiB(i), survey.GetVideoVendorCode(i), survey.GetVideoDeviceCode(i),
                             survey.GetVideoDrvVersion(i));
    }
}

void KairoTelemetryAPI::Metric_HW_WEBCAM(const HardwareSurvey& survey)
{
    if (survey.GetWebcamCount() == 0) {
        CaptureTelemetryData(MetricTypeLists::Metric_HW_WEBCAM, MetricIdOf::Metric_HW_WEBCAM,
                             MetricCategoryOf::Metric_HW_WEBCAM, 0u, 0u, "0");
        return;
    }
    for (std::uint32_t i = 0; i < survey.GetWebcamCount(); ++i) {
        CaptureTelemetryData(MetricTypeLists::Metric_HW_WEBCAM, MetricIdOf::Metric_HW_WEBCAM,
                             MetricCategoryOf::Metric_HW_WEBCAM, survey.GetWebcamCount(), i + 1,
                             survey.GetWebcamName(i));
    }
}

void KairoTelemetryAPI::Metric_HW_DISPLAY(const HardwareSurvey& survey)
{
    for (std::uint32_t i = 0; i < survey.GetMonitorCount(); ++i) {
        CaptureTelemetryData(MetricTypeLists::Metric_HW_DISPLAY, MetricIdOf::Metric_HW_DISPLAY,
                             MetricCategoryOf::Metric_HW_DISPLAY, survey.GetMonitorCount(), i + 1,
                             survey.GetMonitorWidth(i), survey.GetMonitorHeight(i));
    }
}

void KairoTelemetryAPI::Metric_HW_RESOLUTION(const HardwareSurvey& survey)
{
    CaptureTelemetryData(MetricTypeLists::Metric_HW_RESOLUTION, MetricIdOf::Metric_HW_RESOLUTION,
                         MetricCategoryOf::Metric_HW_RESOLUTION, survey.GetVirtualScreenWidth(),
                         survey.GetVirtualScreenHeight());
}

void KairoTelemetryAPI::Metric_HW_MEM(const HardwareSurvey& survey)
{
    CaptureTelemetryData(MetricTypeLists::Metric_HW_MEM, MetricIdOf::Metric_HW_MEM, MetricCategoryOf::Metric_HW_MEM,
                         survey.GetMemoryMiB());
}

void KairoTelemetryAPI::Metric_HW_MICROPHONE(const HardwareSurvey& survey)
{
    CaptureTelemetryData(MetricTypeLists::Metric_HW_MICROPHONE, MetricIdOf::Metric_HW_MICROPHONE,
                         MetricCategoryOf::Metric_HW_MICROPHONE, survey.GetAudioInputCount() > 0 ? "yes" : "no");
}

void KairoTelemetryAPI::Metric_HW_HDD(const HardwareSurvey& survey)
{
    for (std::uint32_t i = 0; i < survey.GetDiskCount(); ++i) {
        const YarroSTL::string8 hsrl = Md5HexOfText(survey.GetDiskSerialNumber(i).c_str());
        CaptureTelemetryData(MetricTypeLists::Metric_HW_HDD, MetricIdOf::Metric_HW_HDD, MetricCategoryOf::Metric_HW_HDD,
                             survey.GetDiskCount(), i + 1, survey.GetDiskSizeGiB(i), survey.GetDiskInterfaceType(i),
                             survey.GetDiskMediaType(i), survey.GetDiskModel(i), hsrl.c_str());
    }
}

void KairoTelemetryAPI::Metric_HW_ODD(const HardwareSurvey& survey)
{
    if (survey.GetOpticalDriveCount() == 0) {
        CaptureTelemetryData(MetricTypeLists::Metric_HW_ODD, MetricIdOf::Metric_HW_ODD, MetricCategoryOf::Metric_HW_ODD,
                             0u, 0u, "", "");
        return;
    }
    for (std::uint32_t i = 0; i < survey.GetOpticalDriveCount(); ++i) {
        CaptureTelemetryData(MetricTypeLists::Metric_HW_ODD, MetricIdOf::Metric_HW_ODD, MetricCategoryOf::Metric_HW_ODD,
                             survey.GetOpticalDriveCount(), i + 1, survey.GetOpticalDriveMediaType(i),
                             survey.GetOpticalDriveName(i));
    }
}

void KairoTelemetryAPI::Metric_APP_MCID(const HardwareSurvey& survey)
{
    const std::uint32_t* status = survey.GetMachineIdStatus();
    if (!status)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_APP_MCID, MetricIdOf::Metric_APP_MCID, MetricCategoryOf::Metric_APP_MCID,
                         status[0], status[1], status[2], status[3], status[4], status[5], status[6], status[7]);
}

void KairoTelemetryAPI::Metric_SETTINGS_PROP_READ_ERROR(const HardwareSurvey& survey)
{
    const YarroSTL::string8 errors = survey.GetSurveyErrors();
    if (errors.empty())
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_SETTINGS_PROP_READ_ERROR, MetricIdOf::Metric_SETTINGS_PROP_READ_ERROR,
                         MetricCategoryOf::Metric_SETTINGS_PROP_READ_ERROR, errors.c_str());
}
