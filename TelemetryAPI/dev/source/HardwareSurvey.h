#pragma once
// The survey of the machine's hardware and software that telemetry reports once per change of
// machine. The survey runs once on a thread of its own ("HarewareSurvey Update Thread"); callers
// wait for it with waitForSurvey() and read its values only after that returned true. A 64-bit
// signature of the surveyed values, kept in "HWSWCache" in the telemetry folder, tells whether the
// machine changed since the last run.

#include "support/allocator/YarroSTL.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Yarro {
namespace Thread {
class Thread;
}
} // namespace Yarro

namespace VelmarTelemetry {

class HardwareSurvey {
public:
    enum SurveyState { NotStarted = 0, Running = 1, Finished = 2 };

    static constexpr std::uint32_t kMaxEntries = 512;
    static constexpr std::uint32_t kWaitLimitMs = 30000;
    static constexpr std::uint32_t kWaitPollMs = 100;

    HardwareSurvey();
    virtual ~HardwareSurvey();
    HardwareSurvey(const HardwareSurvey&) = delete;
    HardwareSurvey& operator=(const HardwareSurvey&) = delete;

    // Starts the survey thread; a survey runs at most once per object.
    virtual void StartSurvey();
    virtual std::int32_t GetSurveyState();
    // False once after each change of the signature (and then stores the new one), true otherwise.
    virtual bool IsSurveyUnchanged();
    // The property reads that failed, as "Name-code" entries joined by ".".
    virtual YarroSTL::string8 GetSurveyErrors() const { return {}; }
    // Eight read-status values of the machine identity, or null when the survey has none.
    virtual const std::uint32_t* GetMachineIdStatus() const { return nullptr; }
    // 10 when the board maker is unknown, 1 for "Microsoft Corporation", 30 for any other maker.
    virtual std::int32_t GetSurfaceProCode() const { return 10; }
    virtual std::uint64_t GetHardwareMachineHash() const = 0;
    virtual YarroSTL::map<YarroSTL::string8, YarroSTL::string8> GetMachineIdComponents() const = 0;
    virtual const char* GetOsBuildNumber() const = 0;
    virtual const char* GetOsVersion() const = 0;
    virtual std::uint32_t GetOsBitness() const = 0;
    virtual const char* GetOsName() const = 0;
    virtual const char* GetOsServicePack() const = 0;
    virtual const char* GetHypervisorName() const = 0;
    virtual const char* GetCpuName() const = 0;
    virtual std::uint32_t GetCpuCount() const = 0;
    virtual std::uint32_t GetCpuCoreCount() const = 0;
    virtual std::uint32_t GetCpuLogicalCount() const = 0;
    virtual const char* GetCpuSpeedGhz() const = 0;
    virtual const char* GetCpuInstructionSets() const = 0;
    virtual const char* GetBiosVersion() const = 0;
    virtual YarroSTL::string8 GetBiosSerialNumber() const = 0;
    virtual const char* GetBoardManufacturer() const = 0;
    virtual YarroSTL::string8 GetBoardSerialNumber() const = 0;
    virtual std::uint64_t GetMemoryMiB() const = 0;
    // Indexed getters read the last entry for an index at or past the count.
    virtual std::uint32_t GetDiskCount() const = 0;
    virtual std::uint64_t GetDiskSizeGiB(std::uint32_t index) const = 0;
    virtual const char* GetDiskModel(std::uint32_t index) const = 0;
    virtual const char* GetDiskMediaType(std::uint32_t index) const = 0;
    virtual const char* GetDiskInterfaceType(std::uint32_t index) const = 0;
    virtual YarroSTL::string8 GetDiskSerialNumber(std::uint32_t index) const = 0;
    virtual std::uint32_t GetOpticalDriveCount() const = 0;
    virtual const char* GetOpticalDriveMediaType(std::uint32_t index) const = 0;
    virtual const char* GetOpticalDriveName(std::uint32_t index) const = 0;
    virtual std::uint32_t GetMonitorCount() const = 0;
    virtual std::uint32_t GetMonitorWidth(std::uint32_t index) const = 0;
    virtual std::uint32_t GetMonitorHeight(std::uint32_t index) const = 0;
    virtual std::uint32_t GetVirtualScreenWidth() const = 0;
    virtual std::uint32_t GetVirtualScreenHeight() const = 0;
    virtual std::uint32_t GetVideoAdapterCount() const = 0;
    virtual std::uint32_t GetWebcamCount() const = 0;
    virtual const char* GetVideoAdapterName(std::uint32_t index) const = 0;
    virtual const char* GetVideoAdapterCompatibility(std::uint32_t index) const = 0;
    virtual const char* GetVideoProcessor(std::uint32_t index) const = 0;
    virtual const char* GetVideoAdapterDescription(std::uint32_t index) const = 0;
    virtual const char* GetVideoAdapterCaption(std::uint32_t index) const = 0;
    virtual const char* GetVideoDrvVersion(std::uint32_t index) const = 0;
    virtual const char* GetWebcamName(std::uint32_t index) const = 0;
    virtual std::uint32_t GetVideoMemoryMiB(std::uint32_t index) const = 0;
    virtual std::uint32_t GetVideoBitsPerPixel(std::uint32_t index) const = 0;
    // These two take the index as given (below 512).
    virtual std::uint32_t GetVideoDeviceCode(std::uint32_t index) const = 0;
    virtual std::uint32_t GetVideoVendorCode(std::uint32_t index) const = 0;
    virtual std::uint32_t GetAudioInputCount() const = 0;
    virtual const char* GetOsLocaleName() const = 0;
    virtual std::uint32_t GetOsLocaleId() const = 0;
    virtual const char* GetOsLanguageName() const = 0;
    virtual std::uint32_t GetOsLanguageId() const = 0;
    // The machine identity's machine-id text.
    virtual YarroSTL::string8 GetMacAddress() const = 0;
    // Runs the survey on the calling thread and returns its signature.
    virtual std::uint64_t UpdateHardwareSurvey() = 0;
    virtual void SetSurveyState(std::int32_t state);

    // True once the survey has finished; waits at most 30 s while it runs, and not at all when it
    // was never started.
    bool waitForSurvey();
    // Computes, stores and returns the signature of the surveyed values.
    std::uint64_t ComputeSignature();
    // The short name of a Windows locale id, or "none".
    const char* LocaleName(std::int32_t id) const;

protected:
    // The millisecond tick that the wait measures its limit on (the system's tick, which wraps);
    // a test steps it instead of waiting the limit out.
    virtual std::uint32_t waitTickMs() const;
    // Waits for the survey thread to end. A concrete survey calls it from its own destructor, as
    // the thread runs the concrete survey's operations.
    void endSurveyThread();

private:
    static int surveyThreadMain(void* context);

    YarroSTL::map<std::int32_t, YarroSTL::string8> localeNames;
    std::int32_t surveyState = NotStarted;
    std::uint64_t signature = 0;
    YarroSTL::string16 cachePath;
    std::unique_ptr<Yarro::Thread::Thread> surveyThread;

    std::mutex m_stateLock;
    std::condition_variable m_stateChanged;
};

} // namespace VelmarTelemetry
