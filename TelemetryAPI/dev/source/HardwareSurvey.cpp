#include "TelemetryAPI/dev/source/HardwareSurvey.h"

#include "TelemetryAPI/dev/source/SystemInformation.h"
#include "TelemetryAPI/dev/source/TelemetryFolder.h"
#include "TelemetryAPI/dev/source/TelemetrySystem.h"
#include "TelemetryAPI/dev/source/TelemetryTextId.h"

#include "support/io/File.h"
#include "support/thread/Thread.h"

#include "oslayer/LocaleNames.h"
#include "oslayer/Tick.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace VelmarTelemetry {

namespace {

constexpr std::size_t kCacheBytes = 8;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::uint64_t T(const char* text)
{
    return Fnv64Text(text);
}

} // namespace

HardwareSurvey::HardwareSurvey()
{
    for (const oslayer::LocaleIdName& row : oslayer::kLocaleIdNames)
        localeNames.emplace(row.id, row.name);
}

HardwareSurvey::~HardwareSurvey()
{
    endSurveyThread();
}

void HardwareSurvey::endSurveyThread()
{
    if (surveyThread) {
        surveyThread->WaitForEnd();
        surveyThread.reset();
    }
}

void HardwareSurvey::StartSurvey()
{
    // 1. and the state of 3. in one step, so two callers at once cannot both start a survey.
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (surveyState != NotStarted)
            return;
        surveyState = Running;
    }
    m_stateChanged.notify_all();
    // 2.
    Yarro::Thread::ThreadParameters parameters;
    parameters.mName = "HarewareSurvey Update Thread";
    surveyThread = std::make_unique<Yarro::Thread::Thread>();
    // 3. When the thread cannot start, the state stays at running and waits run to their limit.
    surveyThread->Begin(&HardwareSurvey::surveyThreadMain, this, &parameters,
                        Yarro::Thread::Thread::GetDefaultFunctionWrapper());
}

int HardwareSurvey::surveyThreadMain(void* context)
{
    // 4.
    auto* survey = static_cast<HardwareSurvey*>(context);
    survey->SetSurveyState(Running);
    survey->UpdateHardwareSurvey();
    survey->SetSurveyState(Finished);
    return 0;
}

std::int32_t HardwareSurvey::GetSurveyState()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return surveyState;
}

void HardwareSurvey::SetSurveyState(std::int32_t state)
{
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        surveyState = state;
    }
    m_stateChanged.notify_all();
}

bool HardwareSurvey::waitForSurvey()
{
    // The waiter wakes as soon as the state changes; between changes it looks at the tick once
    // per poll interval. The tick wraps, so the time waited is an unsigned difference.
    const std::uint32_t start = waitTickMs();
    std::unique_lock<std::mutex> guard(m_stateLock);
    while (surveyState == Running && waitTickMs() - start < kWaitLimitMs)
        m_stateChanged.wait_for(guard, std::chrono::milliseconds(kWaitPollMs),
                                [this] { return surveyState != Running; });
    return surveyState == Finished;
}

std::uint32_t HardwareSurvey::waitTickMs() const
{
    return oslayer::GetTickCount();
}

std::uint64_t HardwareSurvey::ComputeSignature()
{
    // 1.
    const YarroSTL::string16 folder = MakeTelemetryFolder(false);
    cachePath = folder.empty() ? YarroSTL::string16() : folder + u"HWSWCache";

    // 2. and 3.
    std::uint64_t sum = NonQTVelmarServices::SystemInformation::instance().GetMachineHash();
    sum += T(GetCpuName()) + GetCpuCount() + GetCpuLogicalCount() + GetCpuCoreCount() + T(GetCpuSpeedGhz()) +
           T(GetCpuInstructionSets()) + GetMemoryMiB() + T(GetOsVersion()) + GetOsBitness() + T(GetOsName()) +
           T(GetOsServicePack()) + GetOsLanguageId() + GetOsLocaleId();
    // 4.
    sum += GetDiskCount();
    for (std::uint32_t i = 0; i < GetDiskCount(); ++i)
        sum += GetDiskSizeGiB(i);
    // 5.
    sum += GetMonitorCount();
    for (std::uint32_t i = 0; i < GetMonitorCount(); ++i)
        sum += std::uint64_t(GetMonitorWidth(i)) + GetMonitorHeight(i);
    // 6.
    sum += GetVideoAdapterCount();
    for (std::uint32_t i = 0; i < GetVideoAdapterCount(); ++i)
        sum += T(GetVideoAdapterName(i)) + T(GetVideoDrvVersion(i)) + GetVideoMemoryMiB(i) + GetVideoBitsPerPixel(i);
    // 7.
    sum += GetWebcamCount();
    for (std::uint32_t i = 0; i < GetWebcamCount(); ++i)
        sum += T(GetWebcamName(i));
    // 8.
    sum += std::uint64_t(GetVirtualScreenWidth()) + GetVirtualScreenHeight() + GetAudioInputCount() +
           T(NonQTVelmarServices::SystemInformation::instance().GetDefaultBrowser());
    // 9.
    signature = sum;
    return signature;
}

bool HardwareSurvey::IsSurveyUnchanged()
{
    // 1. The cache is the signature alone, 8 bytes little-endian.
    std::uint64_t cached = 0;
    const std::uint64_t size = Yarro::IO::File::GetSize(cachePath.c_str());
    File in(cachePath.empty() ? nullptr : OpenWideFile(cachePath.c_str(), u"rb"));
    unsigned char bytes[kCacheBytes];
    if (in && size != 0 && size != Yarro::IO::File::kSizeUnknown &&
        std::fread(bytes, 1, kCacheBytes, in.get()) == kCacheBytes)
        for (std::size_t i = kCacheBytes; i-- > 0;)
            cached = (cached << 8) | bytes[i];
    in.reset();
    // 2.
    if (cached == signature)
        return true;
    // 3.
    for (std::size_t i = 0; i < kCacheBytes; ++i)
        bytes[i] = static_cast<unsigned char>(signature >> (8 * i));
    if (File out {cachePath.empty() ? nullptr : OpenWideFile(cachePath.c_str(), u"wb")})
        std::fwrite(bytes, 1, kCacheBytes, out.get());
    return false;
}

const char* HardwareSurvey::LocaleName(std::int32_t id) const
{
    const auto it = localeNames.find(id);
    return it == localeNames.end() ? "none" : it->second.c_str();
}

} // namespace VelmarTelemetry
