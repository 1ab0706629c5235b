#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

using VelmarTelemetry::HardwareSurvey;
using Clock = std::chrono::steady_clock;

namespace {

// A survey that runs until the test lets it go.
class EndlessSurvey : public VelmarTelemetry::HardwareSurveyConcrete {
public:
    ~EndlessSurvey() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_letGo = true;
        }
        m_done.notify_all();
        endSurveyThread();
    }
    std::uint64_t UpdateHardwareSurvey() override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_done.wait(guard, [this] { return m_letGo; });
        return 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_letGo = false;
};

} // namespace

TEST(SurveyWait, GivesUpAfterThirtySeconds)
{
    EndlessSurvey survey;
    survey.StartSurvey();
    const auto start = Clock::now();
    EXPECT_FALSE(survey.waitForSurvey());
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(HardwareSurvey::kWaitLimitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(HardwareSurvey::kWaitLimitMs + 5000));
    EXPECT_EQ(survey.GetSurveyState(), HardwareSurvey::Running);
}
