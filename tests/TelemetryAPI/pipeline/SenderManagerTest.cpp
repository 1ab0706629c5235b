// The sender manager's states, with a sender that answers on a thread of its own.
#include "PipelineSupport.h"

#include "TelemetryAPI/dev/source/TelemetrySenderManager.h"

#include "helpers/ChildProcess.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace PipelineTest;
using VelmarTelemetry::TelemetrySenderManager;

namespace {

// Drives a manager through steps: R a new reader (named A, B, ...), G readyToSend, S shutdown,
// C the sender's flush-complete answer from its thread.
struct Driver {
    explicit Driver(FakeSender::Answer answer = FakeSender::Answer::OnRequest)
        : sender(std::make_shared<FakeSender>(answer)), manager("Test")
    {
        sender->setCallback(&manager);
        manager.setTelemetrySender(sender);
    }
    void run(const std::string& steps)
    {
        for (char step : steps) {
            switch (step) {
            case 'R':
                manager.setTelemetryReader(std::make_shared<NamedReader>(std::string(1, nextReader++)));
                break;
            case 'G':
                manager.readyToSend();
                break;
            case 'S':
                manager.shutdown();
                break;
            case 'C':
                ASSERT_TRUE(sender->completeFlush()) << "the answer hung";
                break;
            }
        }
    }
    std::shared_ptr<FakeSender> sender;
    TelemetrySenderManager manager;
    char nextReader = 'A';
};

} // namespace

TEST(SenderManager, TransitionTable)
{
    struct Case {
        const char* before; // steps to the starting state
        char event;
        int state;
        std::vector<std::string> senderCalls; // those the event made
    };
    const Case cases[] = {
        {"", 'R', 1, {}},
        {"", 'S', 4, {"flush"}},
        {"R", 'G', 2, {"startup A"}},
        {"R", 'R', 1, {}},
        {"R", 'S', 5, {}},
        {"RG", 'R', 3, {"flush"}},
        {"RG", 'S', 4, {"flush"}},
        {"RGR", 'R', 3, {}},
        {"RGR", 'S', 4, {}},
        {"RGRR", 'C', 3, {"reader B", "flush"}},
        {"RGR", 'C', 2, {"reader B"}},
        {"RGRS", 'C', 4, {"reader B", "flush"}},
        {"RGS", 'C', 5, {}},
        {"RGS", 'R', 4, {}},
        {"RGSC", 'R', 5, {}},
        {"", 'G', 0, {}},
        {"RG", 'G', 2, {}},
        {"RGR", 'G', 3, {}},
        {"RGS", 'G', 4, {}},
        {"RGSC", 'G', 5, {}},
        {"RGSC", 'S', 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.event);
        Driver driver;
        driver.run(c.before);
        const std::size_t callsBefore = driver.sender->calls().size();
        driver.run(std::string(1, c.event));
        EXPECT_EQ(driver.manager.getState(), c.state);
        const std::vector<std::string> calls = driver.sender->calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + callsBefore, calls.end()), c.senderCalls);
    }
}

TEST(SenderManager, ThreeReadersDuringOneFlushAreFlushedInOrderThenTheLastIsSent)
{
    Driver driver;
    driver.run("RGRRR");
    EXPECT_EQ(driver.manager.getState(), 3);
    driver.run("CC");
    EXPECT_EQ(driver.manager.getState(), 3);
    driver.run("C");
    EXPECT_EQ(driver.manager.getState(), 2);
    EXPECT_EQ(driver.sender->calls(), (std::vector<std::string>{"startup A", "flush", "reader B", "flush", "reader C",
                                                                "flush", "reader D"}));
}

TEST(SenderManager, AnswerArrivingWhileTheManagerCallsTheSenderDoesNotHang)
{
    Driver driver(FakeSender::Answer::DuringTheCall);
    driver.run("RGR");
    ASSERT_TRUE(driver.sender->waitForCallbacks(1)) << "the answer hung";
    EXPECT_EQ(driver.manager.getState(), 2);
    driver.run("S");
    ASSERT_TRUE(driver.sender->waitForCallbacks(2)) << "the answer hung";
    EXPECT_EQ(driver.manager.getState(), 5);
    EXPECT_EQ(driver.sender->calls(), (std::vector<std::string>{"startup A", "flush", "reader B", "flush"}));
}

TEST(SenderManager, LogLines)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        const std::size_t errorsBefore = xmlRecords(files, "Error").size();
        {
            Driver driver;
            driver.run("GRRGG");
            driver.manager.setTelemetrySender(driver.sender); // a second sender
        }
        TelemetrySenderManager withoutSender("Bare");
        withoutSender.setTelemetryReader(std::make_shared<NamedReader>("A"));
        withoutSender.readyToSend();
        withoutSender.shutdown();
        EXPECT_EQ(withoutSender.getState(), 5);

        auto errors = xmlRecords(files, "Error");
        errors.erase(errors.begin(), errors.begin() + static_cast<long>(errorsBefore));
        const std::string ready = "VelmarTelemetry::TelemetrySenderManager::readyToSend() [";
        const std::vector<std::string> expected = {
            ready + "Test] called while not in state TELEMETRY_SENDING_STATE_WAIT_FOR_CONFIG. State was 0",
            ready + "Test] called while not in state TELEMETRY_SENDING_STATE_WAIT_FOR_CONFIG. State was 2",
            "VelmarTelemetry::TelemetrySenderManager::setTelemetrySender() [Test] Telemetry Sender already exists.  "
            "Shutdown won&apos;t be handled properly",
            ready + "Bare] m_Sender was null. We probably never constructed it.",
            "VelmarTelemetry::TelemetrySenderManager::shutdown() [Bare] m_Sender was null. We probably never "
            "constructed it.",
        };
        ASSERT_EQ(errors.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NE(errors[i].find(expected[i]), std::string::npos) << errors[i];
        const auto warnings = xmlRecords(files, "Warning");
        EXPECT_EQ(countContaining(warnings, "[Test] setTelemetryReading() called before we got the message to start "
                                            "telemtery. ignoring this telemetry reader."),
                  1u);
        EXPECT_EQ(countContaining(warnings, "~TelemetrySenderManager() [Test] Destructor called before shutdown "
                                            "finished."),
                  1u);
    });
}
