// Starting and stopping telemetry: release, the shutdown time-out, notifications, censor words
// and concurrent first calls.
#include "PipelineSupport.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetrySenderManager.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"

#include "helpers/ChildProcess.h"

#include "helpers/TestEnvironment.h"

#include "oslayer/Account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

using namespace PipelineTest;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Gives every sender manager a sender double; returns them in list order.
std::vector<std::shared_ptr<FakeSender>> attachSenders(FakeSender::Answer answer)
{
    std::vector<std::shared_ptr<FakeSender>> senders;
    for (VelmarTelemetry::TelemetrySenderManager* manager : TelemetryAPIManager::instance(nullptr)->getSenderManagers()) {
        senders.push_back(std::make_shared<FakeSender>(answer));
        manager->setTelemetrySender(senders.back());
    }
    return senders;
}

} // namespace

TEST(Lifecycle, ReleaseTwiceWritesNothingTheSecondTime)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        VelmarTelemetry::release();
        EXPECT_EQ(TelemetryAPIManager::instance(nullptr)->getState(), TelemetryAPIManager::kShutDown);
        for (VelmarTelemetry::TelemetrySenderManager* manager : TelemetryAPIManager::instance(nullptr)->getSenderManagers())
            EXPECT_EQ(manager->getState(), VelmarTelemetry::TELEMETRY_SENDING_STATE_SHUTDOWN);
        const auto before = errorLogLines(files);
        const Clock::time_point start = Clock::now();
        VelmarTelemetry::release();
        EXPECT_LT(msSince(start), 100);
        EXPECT_EQ(errorLogLines(files), before);
    });
}

TEST(Lifecycle, ShutdownTimeout)
{
    struct Case {
        std::vector<std::uint32_t> settings;
        bool refused;          // the last setting wrote the error entry
        long minMs, maxMs;     // how long release waits for senders that never finish
    };
    const Case cases[] = {
        {{0}, false, 0, 150},
        {{1000}, false, 1000, 3000},
        {{1000, 30001}, true, 1000, 3000},
        {{30000}, false, -1, -1}, // accepted; not waited for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.back());
        VelmarTest::ScopedMachineRoot root;
        const TelemetryFiles files(root.path());
        VelmarTest::expectPassInChild([&] {
            startTelemetry(files);
            const auto senders = attachSenders(FakeSender::Answer::Never);
            GetTelemetryInterface()->startSending();
            for (std::uint32_t ms : c.settings)
                GetTelemetryInterface()->setShutdownTimeout(ms);
            EXPECT_EQ(countContaining(xmlRecords(files, "Error"),
                                      "Couldn&apos;t set telemetry shutdown timeout because it was too large."),
                      c.refused ? 1u : 0u);
            if (c.minMs < 0)
                return;
            const Clock::time_point start = Clock::now();
            VelmarTelemetry::release();
            const long waited = msSince(start);
            EXPECT_GE(waited, c.minMs);
            EXPECT_LE(waited, c.maxMs);
            EXPECT_EQ(countContaining(xmlRecords(files, "Warning"),
                                      "TelemetryAPIManager::internalShutdown() Flushing the TelemetrySenderManagers "
                                      "timed out."),
                      c.minMs > 0 ? 1u : 0u);
        });
    }
}

TEST(Lifecycle, Notify)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        TelemetryAPIManager* manager = TelemetryAPIManager::instance(nullptr);
        const auto senders = attachSenders(FakeSender::Answer::Automatically);
        const std::size_t personas = xmlRecords(files, "Persona").size();

        EXPECT_EQ(manager->notify(static_cast<TelemetryManagerEvent>(2)), 0);
        EXPECT_EQ(countContaining(xmlRecords(files, "Error"),
                                  "TelemetryAPIManager::notify() Invalid TelemetryManagerEvent recieved."),
                  1u);
        const std::size_t lines = errorLogLines(files).size();
        manager->notify(TELEMETRY_MANAGER_EVENT_USER_CHANGED);
        EXPECT_EQ(errorLogLines(files).size(), lines);

        manager->notify(TELEMETRY_MANAGER_EVENT_READY_TO_SEND);
        manager->notify(TELEMETRY_MANAGER_EVENT_NEW_PERSONA);
        EXPECT_EQ(xmlRecords(files, "Persona").size(), personas + 1);
        for (const auto& sender : senders) {
            ASSERT_TRUE(sender->waitForCallbacks(1));
            EXPECT_EQ(sender->calls(), (std::vector<std::string>{"startup persona", "flush", "reader persona"}));
        }

        VelmarTelemetry::release();
        const std::size_t after = errorLogLines(files).size();
        manager->notify(TELEMETRY_MANAGER_EVENT_NEW_PERSONA);
        manager->notify(TELEMETRY_MANAGER_EVENT_READY_TO_SEND);
        manager->notify(static_cast<TelemetryManagerEvent>(2));
        EXPECT_EQ(errorLogLines(files).size(), after);
        EXPECT_EQ(senders[0]->calls().size(), 4u) << "the shutdown's flush only";
    });
}

TEST(Lifecycle, AccountNameReachesTheSenderAsXs)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        const std::string account = oslayer::CurrentUserName();
        ASSERT_FALSE(account.empty());
        std::string upper = account;
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const auto senders = attachSenders(FakeSender::Answer::Automatically);
        GetTelemetryInterface()->setTelemetryLevel(true);
        GetTelemetryInterface()->setUnderage(false);
        GetTelemetryInterface()->startSending();
        GetTelemetryInterface()->Metric_ERROR_NOTIFY(("by " + upper + " and " + account).c_str(), "c");
        VelmarTelemetry::release();
        const std::string xs(account.size(), 'X');
        // Both senders read the one persona; whichever flushed first took the event.
        auto events = senders[0]->drained();
        const auto primary = senders[1]->drained();
        events.insert(events.end(), primary.begin(), primary.end());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::string(events[0].getParams().c_str()), " text=\"by " + xs + " and " + xs + "\" code=\"c\" ");
    });
}

TEST(Lifecycle, ConcurrentFirstCallsBuildOneManager)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        TelemetryConfig::setLogFilePrefix("ots_");
        std::atomic<int> waiting {8};
        std::vector<KairoTelemetryAPI*> seen(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                for (--waiting; waiting.load() > 0;)
                    std::this_thread::yield();
                seen[i] = GetTelemetryInterface();
            });
        for (std::thread& t : threads)
            t.join();
        for (KairoTelemetryAPI* api : seen)
            EXPECT_EQ(api, seen[0]);
        EXPECT_NE(seen[0], nullptr);
        EXPECT_EQ(countContaining(errorLogLines(files), "<Persona "), 1u) << "one manager made one persona";
    });
}
