#include "TelemetryAPI/dev/source/HardwareSurvey.h"

#include <chrono>

namespace VelmarTelemetry {

std::int32_t HardwareSurvey::GetSurveyState()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_surveyState;
}

void HardwareSurvey::SetSurveyState(std::int32_t state)
{
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_surveyState = state;
    }
    m_stateChanged.notify_all();
}

bool HardwareSurvey::waitForSurvey()
{
    std::unique_lock<std::mutex> guard(m_stateLock);
    m_stateChanged.wait_for(guard, std::chrono::milliseconds(30000), [this] { return m_surveyState != Running; });
    return m_surveyState == Finished;
}

} // namespace VelmarTelemetry
