#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <vector>

using VelmarTelemetry::HardwareSurvey;
using Clock = std::chrono::steady_clock;

namespace {

// A survey that runs until the test lets it go, on a tick that moves `step` ms each time the wait
// reads it, from `start` on.
class EndlessSurvey : public VelmarTelemetry::HardwareSurveyConcrete {
public:
    EndlessSurvey(std::uint32_t start, std::uint32_t step) : m_next(start), m_step(step) {}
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
    // The tick values the wait read, in order.
    std::vector<std::uint32_t> ticksRead() const
    {
        std::lock_guard<std::mutex> guard(m_tickLock);
        return m_read;
    }

protected:
    std::uint32_t waitTickMs() const override
    {
        std::lock_guard<std::mutex> guard(m_tickLock);
        m_read.push_back(m_next);
        m_next += m_step;
        return m_read.back();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_letGo = false;
    mutable std::mutex m_tickLock;
    mutable std::uint32_t m_next;
    const std::uint32_t m_step;
    mutable std::vector<std::uint32_t> m_read;
};

} // namespace

TEST(SurveyWait, GivesUpAfterThirtySeconds)
{
    EXPECT_EQ(HardwareSurvey::kWaitLimitMs, 30000u);
    // Also across the tick's wrap, which a signed or absolute comparison would get wrong.
    for (const std::uint32_t start : {1000u, 0xFFFFFFFFu - 12000u}) {
        SCOPED_TRACE(start);
        EndlessSurvey survey(start, 7000);
        survey.StartSurvey();
        const auto began = Clock::now();
        EXPECT_FALSE(survey.waitForSurvey());
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
        EXPECT_EQ(survey.GetSurveyState(), HardwareSurvey::Running);
        // It gave up on the first look at or past the limit, and not before.
        const std::vector<std::uint32_t> read = survey.ticksRead();
        ASSERT_GE(read.size(), 3u);
        EXPECT_GE(std::uint32_t(read.back() - read.front()), HardwareSurvey::kWaitLimitMs);
        EXPECT_LT(std::uint32_t(read[read.size() - 2] - read.front()), HardwareSurvey::kWaitLimitMs);
    }
}
