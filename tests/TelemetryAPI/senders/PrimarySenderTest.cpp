// The primary sender end to end: every event of a run reaches the server once, in WXT3 lines of
// the run's session, before release returns.

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"
#include "TelemetryAPI/support/UploadBody.h"

#include "helpers/ChildProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::vector<std::string> bodyFieldValues(const std::string& body, const std::string& key)
{
    std::vector<std::string> values;
    for (const auto& f : TelemetryTest::bodyFields(body))
        if (f.first == key)
            values.push_back(f.second);
    return values;
}

std::string attribute(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find(key + "=");
    if (at == std::string::npos || (at > 0 && line[at - 1] != '/' && line[at - 1] != '&'))
        return "<absent>";
    const std::size_t end = line.find('&', at);
    return line.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

// A core ini in `root` that sends both kinds of telemetry to the loopback server on `port`.
std::string telemetryIni(const VelmarTest::ScopedMachineRoot& root, int port)
{
    const std::string ini = root.at("YarroCore.ini");
    std::ofstream(ini, std::ios::binary) << "[Telemetry]\r\nTelemetryServer=http://127.0.0.1:" << port
                                         << "\r\nTelemetrySorvelServer=http://127.0.0.1:" << port
                                         << "/sorvel/telm\r\n";
    return ini;
}

TEST(PrimarySender, EveryEventArrivesOnceBeforeReleaseReturns)
{
    VelmarTest::HttpTestServer server;
    server.route("POST", "/hdLegacyEvents", VelmarTest::HttpResponse{});
    VelmarTest::ScopedMachineRoot root;
    const std::string ini = telemetryIni(root, server.port());

    VelmarTest::expectPassInChild([&] {
        ::setenv("LANG", "en_US.UTF-8", 1);
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
        VelmarTelemetry::init(nullptr, "VelmarThinSetup", "ots_", ini.c_str());
        KairoTelemetryAPI* api = GetTelemetryInterface();
        api->setReleaseFlag(true);
        api->setTelemetryLevel(true);
        api->setUnderage(false);
        api->Metric_APP_CONNECTION_LOST();
        api->startSending();
        api->Metric_APP_CONNECTION_LOST();
        const auto start = std::chrono::steady_clock::now();
        VelmarTelemetry::release();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        std::ofstream(root.at("session"), std::ios::binary) << TelemetryConfig::getSessionId();
    });

    std::string session;
    std::ifstream(root.at("session")) >> session;
    std::vector<std::string> lines;
    const std::string folder = VelmarTest::testOutDir() + "/bodies";
    ::mkdir(folder.c_str(), 0755);
    const QList<VelmarTest::HttpRequest> requests = server.requests();
    ASSERT_FALSE(requests.isEmpty());
    for (int i = 0; i < requests.size(); ++i) {
        const std::string body = requests.at(i).body.toStdString();
        std::ofstream(folder + "/primary-" + std::to_string(i), std::ios::binary) << body;
        EXPECT_EQ(requests.at(i).header("x-yarro-privacy-tcip"), "1");
        EXPECT_EQ(bodyFieldValues(body, "ANON").size(), 1u) << body;
        EXPECT_EQ(bodyFieldValues(body, "AQUA"), std::vector<std::string>{"2"});
        const std::vector<std::string> sess = bodyFieldValues(body, "SESS");
        ASSERT_EQ(sess.size(), 1u);
        EXPECT_EQ(std::to_string(TelemetryTest::fromNumber64(sess[0])), session);
        for (const std::string& line : TelemetryTest::wxt3Lines(body))
            lines.push_back(line);
    }
    // The outside decoder reads every saved body and checks each signature with hashlib.
    ASSERT_TRUE(VelmarTest::haveProgram("python3"));
    const char* source = std::getenv("VELMAR_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string command = std::string("python3 '") + source + "/tests/TelemetryAPI/senders/wxt3_decode.py' --salt '"
                          + VELMAR_TELEMETRY_AUTH_SALT + "'";
    for (int i = 0; i < requests.size(); ++i)
        command += " '" + folder + "/primary-" + std::to_string(i) + "'";
    int rc = -1;
    const std::string decoded = VelmarTest::runShell(command + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << decoded;
    EXPECT_NE(decoded.find("\"signature_ok\": true"), std::string::npos) << decoded;

    std::set<long> sequence;
    int connectionLost = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(attribute(line, "rel_"), "b") << line;
        const std::string dstn = attribute(line, "dstn");
        ASSERT_NE(dstn, "<absent>") << line;
        EXPECT_TRUE(sequence.insert(std::stol(dstn)).second) << "twice: " << line;
        connectionLost += line.find("/APPC/CONN/LOST/") != std::string::npos;
    }
    EXPECT_EQ(connectionLost, 2);
    ASSERT_FALSE(sequence.empty());
    EXPECT_EQ(*sequence.rbegin() - *sequence.begin() + 1, static_cast<long>(sequence.size()));
}

// A server that fails an upload sees it again no sooner than a step (200 ms) later, also while
// the process's end flushes: the times are taken where the posts arrive, so they only bound.
TEST(PrimarySender, AFailedUploadIsPostedAgainNoSoonerThanAStepLater)
{
    VelmarTest::HttpTestServer server;
    std::mutex arrivalsLock;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    server.route("POST", "/hdLegacyEvents", [&](const VelmarTest::HttpRequest&) {
        std::lock_guard<std::mutex> guard(arrivalsLock);
        arrivals.push_back(std::chrono::steady_clock::now());
        VelmarTest::HttpResponse failed;
        failed.status = 500;
        return failed;
    });
    VelmarTest::ScopedMachineRoot root;
    const std::string ini = telemetryIni(root, server.port());
    VelmarTest::expectPassInChild([&] {
        VelmarTelemetry::init(nullptr, "VelmarThinSetup", "ots_", ini.c_str());
        KairoTelemetryAPI* api = GetTelemetryInterface();
        api->setTelemetryLevel(true);
        api->setUnderage(false);
        api->startSending();
        api->Metric_APP_CONNECTION_LOST();
        VelmarTelemetry::release();
    });

    std::lock_guard<std::mutex> guard(arrivalsLock);
    // The client gives a body up after its third failure.
    ASSERT_GE(arrivals.size(), 2u);
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GE(arrivals[i] - arrivals[i - 1], std::chrono::milliseconds(200)) << "post " << i + 1;
}

TEST(PrimarySender, PersonaChangesRacingFlushesEndInTime)
{
    VelmarTest::HttpTestServer server;
    server.route("POST", "/hdLegacyEvents", VelmarTest::HttpResponse{});
    server.route("POST", "/sorvel/telm", VelmarTest::HttpResponse{});
    VelmarTest::ScopedMachineRoot root;
    const std::string ini = telemetryIni(root, server.port());
    VelmarTest::expectPassInChild([&] {
        VelmarTelemetry::init(nullptr, "VelmarThinSetup", "ots_", ini.c_str());
        KairoTelemetryAPI* api = GetTelemetryInterface();
        api->setTelemetryLevel(true);
        api->setUnderage(false);
        api->startSending();
        const auto start = std::chrono::steady_clock::now();
        // Each persona change flushes the senders and hands them new readers while events keep coming.
        std::thread metrics([api] {
            for (int i = 0; i < 400; ++i)
                api->Metric_APP_CONNECTION_LOST();
        });
        for (int i = 0; i < 200; ++i)
            api->setPersona(1000 + static_cast<std::uint64_t>(i), i % 2 ? "enUS" : "frFR", false);
        metrics.join();
        VelmarTelemetry::release();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    });
}

} // namespace
