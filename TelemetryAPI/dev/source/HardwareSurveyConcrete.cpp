#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"

#include "TelemetryAPI/dev/source/SystemInformation.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetryTextId.h"

#include "oslayer/Com.h"
#include "oslayer/Wmi.h"

#include <algorithm>
#include <cstdio>

namespace VelmarTelemetry {

namespace {

// Index of the entry an indexed getter reads: past the end, the last entry; with no entries, the
// index as given. Never past the tables.
std::uint32_t clamped(std::uint32_t index, std::uint32_t count)
{
    if (count > 0 && index >= count)
        index = count - 1;
    return std::min(index, HardwareSurvey::kMaxEntries - 1);
}

} // namespace

HardwareSurveyConcrete::HardwareSurveyConcrete()
    : machineIdStatus(new std::uint32_t[kMachineIdStatusCount]()), tables(std::make_unique<Tables>())
{
}

HardwareSurveyConcrete::~HardwareSurveyConcrete()
{
    // The thread runs this object's operations, so it must end before any of it goes.
    endSurveyThread();
}

std::uint64_t HardwareSurveyConcrete::UpdateHardwareSurvey()
{
    // 1.
    if (connectWmi()) {
        // 2.
        surveyMemoryAndAudio();
        surveyOperatingSystemAndBoard();
        surveyProcessor();
        surveyBios();
        surveyDisks();
        surveyOpticalDrives();
        surveyMonitors();
        surveyVideoAdapters();
        surveyVideoCaptureDevices();
    } else {
        logTelemetryError("HardwareSurveyConcrete::UpdateHardwareSurvey() PC hardware survey failed because we couldn't init WMI.");
    }
    // 3.
    releaseWmi();
    // 4.
    return ComputeSignature();
}

bool HardwareSurveyConcrete::connectWmi()
{
    // 1. and 2. (the process security needs no setting up here).
    comInitialised = oslayer::CoInitializeEx(nullptr, oslayer::COINIT_MULTITHREADED) != oslayer::RPC_E_CHANGED_MODE;
    // 3.
    wbemLocator = std::make_unique<oslayer::WbemLocator>();
    // 4.
    if (wbemLocator->ConnectServer(u"ROOT\\CIMV2", wbemServices) < 0) {
        releaseWmi();
        return false;
    }
    return true;
}

void HardwareSurveyConcrete::releaseWmi()
{
    wbemServices.reset();
    wbemLocator.reset();
    if (comInitialised) {
        oslayer::CoUninitialize();
        comInitialised = false;
    }
}

std::int32_t HardwareSurveyConcrete::GetSurfaceProCode() const
{
    constexpr std::int32_t kNoMaker = 10;
    constexpr std::int32_t kMicrosoft = 1;
    constexpr std::int32_t kOtherMaker = 30;
    if (!boardManufacturerRead || boardManufacturer.empty())
        return kNoMaker;
    return boardManufacturer == "Microsoft Corporation" ? kMicrosoft : kOtherMaker;
}

const char* HardwareSurveyConcrete::GetHypervisorName() const
{
    static const char* const kNames[] = {"HypervisorUnknown", "HypervisorNative", "HypervisorVM", "HypervisorVMRoot",
                                         "HypervisorVMChild"};
    return hypervisorKind >= 0 && hypervisorKind <= HypervisorVMChild ? kNames[hypervisorKind] : kNames[0];
}

YarroSTL::string8 HardwareSurveyConcrete::GetMacAddress() const
{
    return NonQTVelmarServices::SystemInformation::instance().GetMacAddress();
}

std::uint64_t HardwareSurveyConcrete::GetHardwareMachineHash() const
{
    // 1.
    const Text input = boardManufacturer + boardSerialNumber + biosManufacturer + biosSerialNumber + osInstallDate +
                       osSerialNumber + GetMacAddress();
    // 2.
    if (input.empty()) {
        std::lock_guard<std::mutex> guard(m_statusLock);
        machineIdStatus[kHashInputEmpty] = 1;
    }
    // 3. (The entry's text names the constructor and the secure hash; it is kept as it stands.)
    const std::uint64_t hash = Fnv64Text(input.c_str());
    if (hash == 0)
        logTelemetryError("Error: SystemInformation Constructor mSecureMachineHash is 0 at end of constructor. This should not happen!");
    // 4.
    return hash;
}

YarroSTL::map<YarroSTL::string8, YarroSTL::string8> HardwareSurveyConcrete::GetMachineIdComponents() const
{
    auto hashed = [](const Text& text) {
        const std::uint64_t hash = Fnv64Text(text.c_str());
        char hex[17];
        std::snprintf(hex, sizeof hex, "%08X%08X", static_cast<unsigned>(hash >> 32), static_cast<unsigned>(hash));
        return Text(hex);
    };
    YarroSTL::map<YarroSTL::string8, YarroSTL::string8> components;
    components["mbst"] = hashed(boardManufacturer);
    components["mbsn"] = hashed(boardSerialNumber);
    components["bimf"] = hashed(biosManufacturer);
    components["bisn"] = hashed(biosSerialNumber);
    components["osin"] = hashed(osInstallDate);
    components["ossn"] = hashed(osSerialNumber);
    components["mcad"] = hashed(GetMacAddress());
    return components;
}

std::uint64_t HardwareSurveyConcrete::GetDiskSizeGiB(std::uint32_t i) const
{
    return tables->diskSizeGiB[clamped(i, diskCount)];
}
const char* HardwareSurveyConcrete::GetDiskModel(std::uint32_t i) const
{
    return tables->diskModel[clamped(i, diskCount)].c_str();
}
const char* HardwareSurveyConcrete::GetDiskMediaType(std::uint32_t i) const
{
    return tables->diskMediaType[clamped(i, diskCount)].c_str();
}
const char* HardwareSurveyConcrete::GetDiskInterfaceType(std::uint32_t i) const
{
    return tables->diskInterfaceType[clamped(i, diskCount)].c_str();
}
YarroSTL::string8 HardwareSurveyConcrete::GetDiskSerialNumber(std::uint32_t i) const
{
    return tables->diskSerialNumber[clamped(i, diskCount)];
}
const char* HardwareSurveyConcrete::GetOpticalDriveMediaType(std::uint32_t i) const
{
    return tables->opticalDriveMediaType[clamped(i, opticalDriveCount)].c_str();
}
const char* HardwareSurveyConcrete::GetOpticalDriveName(std::uint32_t i) const
{
    return tables->opticalDriveName[clamped(i, opticalDriveCount)].c_str();
}
std::uint32_t HardwareSurveyConcrete::GetMonitorWidth(std::uint32_t i) const
{
    return tables->monitorWidth[clamped(i, monitorCount)];
}
std::uint32_t HardwareSurveyConcrete::GetMonitorHeight(std::uint32_t i) const
{
    return tables->monitorHeight[clamped(i, monitorCount)];
}
const char* HardwareSurveyConcrete::GetVideoAdapterName(std::uint32_t i) const
{
    return tables->videoName[clamped(i, videoAdapterCount)].c_str();
}
const char* HardwareSurveyConcrete::GetVideoAdapterCompatibility(std::uint32_t i) const
{
    return tables->videoCompatibility[clamped(i, videoAdapterCount)].c_str();
}
const char* HardwareSurveyConcrete::GetVideoProcessor(std::uint32_t i) const
{
    return tables->videoProcessor[clamped(i, videoAdapterCount)].c_str();
}
const char* HardwareSurveyConcrete::GetVideoAdapterDescription(std::uint32_t i) const
{
    return tables->videoDescription[clamped(i, videoAdapterCount)].c_str();
}
const char* HardwareSurveyConcrete::GetVideoAdapterCaption(std::uint32_t i) const
{
    return tables->videoCaption[clamped(i, videoAdapterCount)].c_str();
}
const char* HardwareSurveyConcrete::GetVideoDrvVersion(std::uint32_t i) const
{
    return tables->videoDrvVersion[clamped(i, videoAdapterCount)].c_str();
}
const char* HardwareSurveyConcrete::GetWebcamName(std::uint32_t i) const
{
    return tables->webcamName[clamped(i, webcamCount)].c_str();
}
std::uint32_t HardwareSurveyConcrete::GetVideoMemoryMiB(std::uint32_t i) const
{
    return static_cast<std::uint32_t>(tables->videoMemoryMiB[clamped(i, videoAdapterCount)]);
}
std::uint32_t HardwareSurveyConcrete::GetVideoBitsPerPixel(std::uint32_t i) const
{
    return tables->videoBitsPerPixel[clamped(i, videoAdapterCount)];
}
std::uint32_t HardwareSurveyConcrete::GetVideoDeviceCode(std::uint32_t i) const
{
    return i < kMaxEntries ? tables->videoDeviceCode[i] : 0;
}
std::uint32_t HardwareSurveyConcrete::GetVideoVendorCode(std::uint32_t i) const
{
    return i < kMaxEntries ? tables->videoVendorCode[i] : 0;
}

} // namespace VelmarTelemetry
