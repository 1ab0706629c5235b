// The web-helper service starter against the service double in a machine root of the test's own.

#include "ServiceDoubleSupport.h"

#include "services/escalation/ServiceStartStop.h"
#include "services/responderservice/ResponderServiceManager.h"
#include "tests/services/crypto/LogRecorder.h"

#include <gtest/gtest.h>

using Velmar::Services::ResponderService::ResponderServiceManager;
using EscalationTest::ServiceMachine;

namespace {

const QString kHelper = QStringLiteral("Velmar Web Helper Service");

TEST(ResponderServiceManager, AMissingServiceOnlyLogsTheFailedQuery)
{
    ServiceMachine machine(false);
    LogRecorder log;
    ResponderServiceManager* manager = ResponderServiceManager::instance();
    manager->startResponderService(true);
    const auto entries = log.take();
    int warnings = 0;
    for (const auto& entry : entries)
        if (entry.first == Velmar::Services::LogWarning || entry.first == Velmar::Services::LogError)
            ++warnings;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) {
        return e.first == Velmar::Services::LogWarning && e.second == "Unable to query Web Helper Service status.";
    }));
    EXPECT_FALSE(manager->known());
    EXPECT_FALSE(manager->running());
}

TEST(ResponderServiceManager, StartsAStoppedServiceWithItsArgumentOnly)
{
    const std::pair<bool, QString> cases[] = {{true, R"(["/overrideSetting"])"}, {false, "[]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ServiceMachine machine(false);
        machine.registerDouble(kHelper);
        ResponderServiceManager* manager = ResponderServiceManager::instance();
        manager->startResponderService(c.first);
        EXPECT_EQ(machine.logLines("START_ARGS "), QStringList {c.second});
        EXPECT_TRUE(manager->known());
        EXPECT_TRUE(manager->running());
        // Running now: not started again.
        manager->startResponderService(c.first);
        EXPECT_EQ(machine.logLines("START_ARGS ").size(), 1);
        EXPECT_TRUE(manager->known());
        EXPECT_TRUE(manager->running());
    }
}

} // namespace
