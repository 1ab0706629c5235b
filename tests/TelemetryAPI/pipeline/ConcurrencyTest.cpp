// Captures on eight threads while the program's flow changes consent, the filter and the
// persona, and a sender flushes each replaced persona on its own thread.
#include "PipelineSupport.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/ITelemetryEventListener.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/TelemetrySenderManager.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"

#include "helpers/ChildProcess.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace PipelineTest;

namespace {

class AtomicCountingListener : public ITelemetryEventListener {
public:
    void onTelemetryEvent(std::uint64_t, const char*, const char*, const char*,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap&) override
    {
        ++calls;
    }
    std::atomic<int> calls {0};
};

} // namespace

TEST(Concurrency, CapturesRaceConsentFilterAndNewPersonas)
{
    constexpr int kThreads = 8;
    constexpr int kCapturesPerThread = 300;
    constexpr int kChanges = 60;
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        KairoTelemetryAPI* api = GetTelemetryInterface();
        std::vector<std::shared_ptr<FakeSender>> senders;
        for (VelmarTelemetry::TelemetrySenderManager* manager : TelemetryAPIManager::instance(nullptr)->getSenderManagers()) {
            senders.push_back(std::make_shared<FakeSender>(FakeSender::Answer::Automatically));
            manager->setTelemetrySender(senders.back());
        }
        api->startSending();
        AtomicCountingListener always;
        api->addEventListener(&always);

        std::atomic<int> running {kThreads};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCapturesPerThread; ++i) {
                    api->Metric_ERROR_NOTIFY("text", std::to_string(t).c_str());
                    api->Metric_ERROR_CRASH("c", "p", i % 2 == 0);
                }
                --running;
            });
        AtomicCountingListener sometimes;
        for (int i = 0; running.load() > 0 || i < kChanges; ++i) {
            api->setUnderage(i % 2 == 0);
            api->setTelemetryLevel(i % 3 != 0);
            api->setSorvelFilter(i % 2 == 0 ? "ERRO/CRIT/NOTF" : "*AAA/CRIT/CRAS");
            if (i % 5 == 0)
                api->resetPersona(); // notify(1)
            if (i % 2 == 0)
                api->addEventListener(&sometimes);
            else
                api->removeEventListener(&sometimes);
        }
        for (std::thread& t : threads)
            t.join();
        api->removeEventListener(&sometimes);
        api->removeEventListener(&always);
        EXPECT_EQ(always.calls.load(), kThreads * kCapturesPerThread * 2);
        VelmarTelemetry::release();
        for (VelmarTelemetry::TelemetrySenderManager* manager : TelemetryAPIManager::instance(nullptr)->getSenderManagers())
            EXPECT_EQ(manager->getState(), VelmarTelemetry::TELEMETRY_SENDING_STATE_SHUTDOWN);
    });
}
