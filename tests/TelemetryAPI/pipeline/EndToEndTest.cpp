// A whole run on a fresh machine root, in a process of its own: init, metrics, startSending,
// release and one metric too late; then the files it left.
#include "PipelineSupport.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"

#include "helpers/ChildProcess.h"

#include "helpers/TestEnvironment.h"

#include "oslayer/Account.h"

#include <gtest/gtest.h>

using namespace PipelineTest;

TEST(EndToEnd, RunWithAnUnreachableServerLeavesAValidLog)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    const std::string account = oslayer::CurrentUserName();
    ASSERT_FALSE(account.empty());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        KairoTelemetryAPI* api = GetTelemetryInterface();
        api->setTelemetryLevel(true);
        api->setUnderage(false);
        api->Metric_APP_ADDITIONAL_CLIENT_LOG(("/home/" + account + "/Logs/Client_Log1.txt").c_str());
        api->Metric_APP_CONNECTION_LOST();
        api->startSending();
        VelmarTelemetry::release();
        api->Metric_APP_CONNECTION_LOST();
    });

    ASSERT_TRUE(VelmarTest::haveProgram("xmllint"));
    int rc = -1;
    const std::string lint = VelmarTest::runShell("xmllint --noout '" + files.xmlLog + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << lint;

    EXPECT_FALSE(xmlRecords(files, "Persona").empty());
    const auto metrics = xmlRecords(files, "Metric");
    ASSERT_EQ(metrics.size(), 2u);
    const std::string xs(account.size(), 'X');
    EXPECT_NE(metrics[0].find("file=\"/home/" + xs + "/Logs/Client_Log1.txt\""), std::string::npos) << metrics[0];
    for (const std::string& line : metrics)
        EXPECT_EQ(line.find("/" + account + "/"), std::string::npos) << line;

    const auto lines = errorLogLines(files);
    EXPECT_EQ(countContaining(lines, "m_Sender was null"), 0u);
    EXPECT_EQ(countContaining(lines, "<Lost_Metric "), 1u);
}
