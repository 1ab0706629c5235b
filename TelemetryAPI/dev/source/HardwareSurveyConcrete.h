#pragma once
// The survey telemetry runs: the operating system, processor, BIOS, board, memory, disks, optical
// drives and video adapters from WMI, the processor's features from CPUID, a few registry values,
// and the monitors, audio inputs and video-capture devices. Every list keeps at most 512 entries.
// Until the survey has finished, every value is its initial one ("not_set", empty or 0).

#include "TelemetryAPI/dev/source/HardwareSurvey.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace oslayer {
class WbemClassObject;
class WbemLocator;
class WbemServices;
} // namespace oslayer

namespace VelmarTelemetry {

class HardwareSurveyConcrete : public HardwareSurvey {
public:
    // Read statuses: 0 read as a text, 2 not.
    enum MachineIdStatusEntry {
        kBoardManufacturerStatus = 0,
        kBoardSerialStatus = 1,
        kBiosManufacturerStatus = 2,
        kBiosSerialStatus = 3,
        kOsInstallDateStatus = 4,
        kOsSerialStatus = 5,
        kMacMissing = 6,
        kHashInputEmpty = 7,
        kMachineIdStatusCount = 8,
    };
    enum HypervisorKind { HypervisorUnknown = 0, HypervisorNative = 1, HypervisorVM = 2, HypervisorVMRoot = 3, HypervisorVMChild = 4 };

    HardwareSurveyConcrete();
    ~HardwareSurveyConcrete() override;

    YarroSTL::string8 GetSurveyErrors() const override { return surveyErrors; }
    const std::uint32_t* GetMachineIdStatus() const override { return machineIdStatus.get(); }
    std::int32_t GetSurfaceProCode() const override;
    std::uint64_t GetHardwareMachineHash() const override;
    YarroSTL::map<YarroSTL::string8, YarroSTL::string8> GetMachineIdComponents() const override;
    const char* GetOsBuildNumber() const override { return osBuildNumber.c_str(); }
    const char* GetOsVersion() const override { return osVersion.c_str(); }
    std::uint32_t GetOsBitness() const override { return osBitness; }
    const char* GetOsName() const override { return "not_set_pc"; }
    const char* GetOsServicePack() const override { return osServicePack.c_str(); }
    const char* GetHypervisorName() const override;
    const char* GetCpuName() const override { return cpuName.c_str(); }
    std::uint32_t GetCpuCount() const override { return cpuCount; }
    std::uint32_t GetCpuCoreCount() const override { return cpuCoreCount; }
    std::uint32_t GetCpuLogicalCount() const override { return cpuLogicalCount; }
    const char* GetCpuSpeedGhz() const override { return cpuSpeedGhz.c_str(); }
    const char* GetCpuInstructionSets() const override { return cpuInstructionSets.c_str(); }
    const char* GetBiosVersion() const override { return biosVersion.c_str(); }
    YarroSTL::string8 GetBiosSerialNumber() const override { return biosSerialNumber; }
    const char* GetBoardManufacturer() const override { return boardManufacturer.c_str(); }
    YarroSTL::string8 GetBoardSerialNumber() const override { return boardSerialNumber; }
    std::uint64_t GetMemoryMiB() const override { return memoryMiB; }
    std::uint32_t GetDiskCount() const override { return diskCount; }
    std::uint64_t GetDiskSizeGiB(std::uint32_t index) const override;
    const char* GetDiskModel(std::uint32_t index) const override;
    const char* GetDiskMediaType(std::uint32_t index) const override;
    const char* GetDiskInterfaceType(std::uint32_t index) const override;
    YarroSTL::string8 GetDiskSerialNumber(std::uint32_t index) const override;
    std::uint32_t GetOpticalDriveCount() const override { return opticalDriveCount; }
    const char* GetOpticalDriveMediaType(std::uint32_t index) const override;
    const char* GetOpticalDriveName(std::uint32_t index) const override;
    std::uint32_t GetMonitorCount() const override { return monitorCount; }
    std::uint32_t GetMonitorWidth(std::uint32_t index) const override;
    std::uint32_t GetMonitorHeight(std::uint32_t index) const override;
    std::uint32_t GetVirtualScreenWidth() const override { return static_cast<std::uint32_t>(virtualScreenWidth); }
    std::uint32_t GetVirtualScreenHeight() const override { return static_cast<std::uint32_t>(virtualScreenHeight); }
    std::uint32_t GetVideoAdapterCount() const override { return videoAdapterCount; }
    std::uint32_t GetWebcamCount() const override { return webcamCount; }
    const char* GetVideoAdapterName(std::uint32_t index) const override;
    const char* GetVideoAdapterCompatibility(std::uint32_t index) const override;
    const char* GetVideoProcessor(std::uint32_t index) const override;
    const char* GetVideoAdapterDescription(std::uint32_t index) const override;
    const char* GetVideoAdapterCaption(std::uint32_t index) const override;
    const char* GetVideoDrvVersion(std::uint32_t index) const override;
    const char* GetWebcamName(std::uint32_t index) const override;
    std::uint32_t GetVideoMemoryMiB(std::uint32_t index) const override;
    std::uint32_t GetVideoBitsPerPixel(std::uint32_t index) const override;
    std::uint32_t GetVideoDeviceCode(std::uint32_t index) const override;
    std::uint32_t GetVideoVendorCode(std::uint32_t index) const override;
    std::uint32_t GetAudioInputCount() const override { return audioInputCount; }
    const char* GetOsLocaleName() const override { return LocaleName(static_cast<std::int32_t>(osLocaleId)); }
    std::uint32_t GetOsLocaleId() const override { return osLocaleId; }
    const char* GetOsLanguageName() const override { return LocaleName(static_cast<std::int32_t>(osLanguageId)); }
    std::uint32_t GetOsLanguageId() const override { return osLanguageId; }
    YarroSTL::string8 GetMacAddress() const override;
    std::uint64_t UpdateHardwareSurvey() override;

private:
    using Text = YarroSTL::string8;
    template <typename T>
    using Table = std::array<T, kMaxEntries>;

    // The per-entry tables, kept apart from the object: together they take several hundred KiB.
    struct Tables {
        Table<std::uint64_t> diskSizeGiB {};
        Table<Text> diskModel, diskMediaType, diskInterfaceType, diskSerialNumber;
        Table<Text> opticalDriveName, opticalDriveMediaType;
        Table<std::uint32_t> monitorWidth {}, monitorHeight {};
        Table<Text> videoName, videoCompatibility, videoProcessor, videoDescription, videoCaption, videoDrvVersion,
            webcamName;
        Table<std::uint64_t> videoMemoryMiB {};
        Table<std::uint32_t> videoBitsPerPixel {}, videoDeviceCode {}, videoVendorCode {};
    };

    bool connectWmi();
    void releaseWmi();
    bool runQuery(const char16_t* query, std::uint32_t wanted, std::vector<oslayer::WbemClassObject>& objects);
    void surveyMemoryAndAudio();
    void surveyOperatingSystemAndBoard();
    void surveyProcessor();
    void surveyProcessorFeatures();
    void surveyBiosVersion();
    void surveyBios();
    void surveyDisks();
    void surveyOpticalDrives();
    void surveyMonitors();
    void surveyVideoAdapters();
    void surveyVideoCaptureDevices();

    std::uint32_t readText(const oslayer::WbemClassObject& object, const char16_t* name, Text& out);
    // A text that is emptied first, has its status kept in the machine-id record, and is trimmed.
    void readIdentityText(const oslayer::WbemClassObject& object, const char16_t* name, Text& out,
                          MachineIdStatusEntry status);

    bool comInitialised = false;
    std::unique_ptr<std::uint32_t[]> machineIdStatus;
    Text surveyErrors;
    Text osBuildNumber {"not_set"};
    Text osVersion {"not_set"};
    std::uint32_t osBitness = 0;
    Text osServicePack {"not_set"};
    std::int32_t hypervisorKind = HypervisorUnknown;
    Text osInstallDate {"not_set"};
    Text osSerialNumber {"not_set"};
    Text cpuName {"not_set"};
    std::uint32_t cpuCount = 0;
    std::uint32_t cpuCoreCount = 0;
    std::uint32_t cpuLogicalCount = 0;
    Text cpuSpeedGhz {"not_set"};
    Text cpuInstructionSets {"not_set"};
    Text biosVersion {"not_set"};
    Text biosSerialNumber {"not_set"};
    Text biosManufacturer {"not_set"};
    Text boardManufacturer {"not_set"};
    Text boardSerialNumber {"not_set"};
    std::uint64_t memoryMiB = 0;
    std::uint32_t diskCount = 0;
    std::uint32_t opticalDriveCount = 0;
    std::uint32_t monitorCount = 0;
    std::int32_t virtualScreenWidth = 0;
    std::int32_t virtualScreenHeight = 0;
    std::uint32_t videoAdapterCount = 0;
    std::uint32_t webcamCount = 0;
    std::uint32_t audioInputCount = 0;
    std::uint32_t osLocaleId = 0;
    std::uint32_t osLanguageId = 0;
    std::unique_ptr<Tables> tables;

    // Whether the board maker was read, for the device-maker code.
    bool boardManufacturerRead = false;
    std::unique_ptr<oslayer::WbemLocator> wbemLocator;
    std::unique_ptr<oslayer::WbemServices> wbemServices;
    // The hash getter marks an empty input in the record; readers on several threads may call it.
    mutable std::mutex m_statusLock;
};

} // namespace VelmarTelemetry
