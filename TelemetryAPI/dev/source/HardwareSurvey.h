#pragma once
// The survey of the machine's hardware and software that telemetry reports. Values are read only
// after waitForSurvey() returned true.
//
// Only the getters the metric catalogue reads are declared so far; the full survey, its update
// thread and its cache replace this with the survey itself.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VelmarTelemetry {

class HardwareSurvey {
public:
    enum SurveyState { NotStarted = 0, Running = 1, Finished = 2 };

    HardwareSurvey() = default;
    virtual ~HardwareSurvey() = default;
    HardwareSurvey(const HardwareSurvey&) = delete;
    HardwareSurvey& operator=(const HardwareSurvey&) = delete;

    virtual void StartSurvey() = 0;
    virtual std::int32_t GetSurveyState();
    virtual const char* GetOsVersion() = 0;
    virtual std::uint32_t GetOsBitness() = 0;
    virtual const char* GetOsName() = 0;
    virtual const char* GetCpuName() = 0;
    virtual std::uint32_t GetCpuCount() = 0;
    virtual std::uint32_t GetCpuCoreCount() = 0;
    virtual std::uint32_t GetVideoAdapterCount() = 0;
    virtual const char* GetVideoAdapterName(std::uint32_t index) = 0;
    virtual std::uint32_t GetVideoMemoryMiB(std::uint32_t index) = 0;
    virtual const char* GetOsLocaleName() = 0;
    virtual void SetSurveyState(std::int32_t state);

    // True once the survey has finished; waits at most 30 s while it runs, and not at all when it
    // was never started.
    bool waitForSurvey();

private:
    std::mutex m_stateLock;
    std::condition_variable m_stateChanged;
    std::int32_t m_surveyState = NotStarted;
};

} // namespace VelmarTelemetry
