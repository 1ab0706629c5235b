#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "support/stdc/Time.h"

#include "oslayer/Account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum class Encoding { Utf8, Utf16LE };
constexpr Encoding kEncodings[] = {Encoding::Utf8, Encoding::Utf16LE};

// Writes an ini fixture (lines joined with CR LF) in the given encoding and returns its path.
std::string writeIni(const std::string& dir, const std::string& text, Encoding encoding)
{
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string path = dir + (encoding == Encoding::Utf8 ? "/YarroCore8.ini" : "/YarroCore16.ini");
    std::ofstream out(path, std::ios::binary);
    if (encoding == Encoding::Utf8) {
        out << crlf;
    } else {
        out << '\xFF' << '\xFE';
        for (char c : crlf) // the fixtures are ASCII
            out << c << '\0';
    }
    return path;
}

// Starts the configuration of a fresh process from `iniText` and runs `check` on it.
void withIni(const std::string& iniText, const std::function<void()>& check)
{
    for (Encoding encoding : kEncodings) {
        SCOPED_TRACE(encoding == Encoding::Utf8 ? "UTF-8" : "UTF-16LE");
        VelmarTest::expectPassInChild([&] {
            VelmarTest::ScopedMachineRoot root;
            TelemetryConfig::setCoreIniPath(writeIni(root.path(), iniText, encoding).c_str());
            TelemetryConfig::readEarlySettings();
            TelemetryConfig::readSettings();
            check();
        });
    }
}

std::string s(const YarroSTL::string8& text) { return text.c_str(); }

TEST(TelemetryConfig, DefaultsWithoutAnIniFile)
{
    VelmarTest::expectPassInChild([] {
        VelmarTest::ScopedMachineRoot root;
        TelemetryConfig::setCoreIniPath((root.path() + "/missing/YarroCore.ini").c_str());
        TelemetryConfig::readEarlySettings();
        TelemetryConfig::readSettings();
        EXPECT_EQ(s(TelemetryConfig::getEnvironmentName()), "production");
        EXPECT_EQ(s(TelemetryConfig::getTelemetryServer()), TelemetryConfig::kProductionTelemetryEndpoint);
        EXPECT_EQ(TelemetryConfig::getTelemetryServerPort(), 443);
        EXPECT_EQ(s(TelemetryConfig::getSorvelFilter()), "ERRO/CRIT/CRAS,BSID/STR0,STR1");
        EXPECT_EQ(s(TelemetryConfig::getSorvelDataPercentage()), "0");
        EXPECT_FALSE(TelemetryConfig::isTelemetryXmlEnabled());
        EXPECT_EQ(TelemetryConfig::getSpamLevel(), 0);
        EXPECT_FALSE(TelemetryConfig::getSorvelSendingNonCritical());
        EXPECT_EQ(s(TelemetryConfig::getAppName()), "xxx_");
        EXPECT_EQ(s(TelemetryConfig::getLpxContext()), "0");
        EXPECT_TRUE(TelemetryConfig::getErrorLogFileName() == u"dserrors.data");
        EXPECT_TRUE(TelemetryConfig::getXmlLogFileName() == u"telemetryFile.xml");
        EXPECT_EQ(s(TelemetryConfig::getProductId()), "VELMAR/velmar-2014-pc");
        EXPECT_EQ(s(TelemetryConfig::getPlatformName()), "pc");
        // Unlocked setters act.
        TelemetryConfig::setSorvelFilter("A/B/C");
        EXPECT_EQ(s(TelemetryConfig::getSorvelFilter()), "A/B/C");
        TelemetryConfig::setTelemetryServer("http://plain.example");
        EXPECT_EQ(TelemetryConfig::getTelemetryServerPort(), 80);
    });
}

TEST(TelemetryConfig, CoreIniPathIsBesideTheProgramAndKept)
{
    VelmarTest::expectPassInChild([] {
        char exe[4096];
        const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(length, 0);
        std::string folder(exe, static_cast<std::size_t>(length));
        folder.erase(folder.rfind('/') + 1);
        const YarroSTL::string16 path = TelemetryConfig::getCoreIniPath();
        EXPECT_EQ(std::string(path.begin(), path.end()), folder + "YarroCore.ini");
        TelemetryConfig::setCoreIniPath("/elsewhere/YarroCore.ini");
        EXPECT_TRUE(TelemetryConfig::getCoreIniPath() == path);
    });
}

TEST(TelemetryConfig, EnvironmentSelectsTheEndpoint)
{
    struct Case {
        const char* ini;
        const char* environment;
        const char* endpoint;
    } cases[] = {
        {"[Connection]\nEnvironmentName=production\n", "production", TelemetryConfig::kProductionTelemetryEndpoint},
        {"[Connection]\nEnvironmentName=Production\n", "production", TelemetryConfig::kTestTelemetryEndpoint},
        {"[Connection]\nEnvironmentName=\n", "", TelemetryConfig::kTestTelemetryEndpoint},
        {"[Connection]\nEnvironmentName=QA\n", "qa", TelemetryConfig::kTestTelemetryEndpoint},
        {"[Telemetry]\nTelemetryXML=true\n", "production", TelemetryConfig::kProductionTelemetryEndpoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        withIni(c.ini, [&] {
            EXPECT_EQ(s(TelemetryConfig::getEnvironmentName()), c.environment);
            EXPECT_EQ(s(TelemetryConfig::getTelemetryServer()), c.endpoint);
            EXPECT_EQ(TelemetryConfig::getTelemetryServerPort(), 443);
        });
    }
}

TEST(TelemetryConfig, IniServerSetsThePortAndLocks)
{
    withIni("[Telemetry]\nTelemetryServer=http://bringup.example:8080\n", [] {
        EXPECT_EQ(s(TelemetryConfig::getTelemetryServer()), "http://bringup.example:8080");
        EXPECT_EQ(TelemetryConfig::getTelemetryServerPort(), 80);
        TelemetryConfig::setTelemetryServer("https://other.example");
        EXPECT_EQ(s(TelemetryConfig::getTelemetryServer()), "http://bringup.example:8080");
        EXPECT_EQ(TelemetryConfig::getTelemetryServerPort(), 80);
    });
    // A value that does not parse keeps the default but still locks.
    withIni("[Telemetry]\nTelemetryServer=ftp://files.example\n", [] {
        TelemetryConfig::setTelemetryServer("https://other.example");
        EXPECT_EQ(s(TelemetryConfig::getTelemetryServer()), TelemetryConfig::kProductionTelemetryEndpoint);
    });
}

TEST(TelemetryConfig, InvalidServerWritesTheErrorLine)
{
    VelmarTest::expectPassInChild([] {
        VelmarTest::ScopedMachineRoot root;
        TelemetryConfig::setCoreIniPath((root.path() + "/none.ini").c_str());
        VelmarTelemetry::TelemetryLogWriter writer;
        VelmarTelemetry::TelemetryLogWriter::setInstance(&writer);
        TelemetryConfig::setTelemetryServer("ftp://files.example");
        TelemetryConfig::setTelemetryServer("bare-host");
        EXPECT_EQ(s(TelemetryConfig::getTelemetryServer()), TelemetryConfig::kProductionTelemetryEndpoint);
        EXPECT_EQ(TelemetryConfig::getTelemetryServerPort(), 443);
        VelmarTelemetry::TelemetryLogWriter::setInstance(nullptr);

        const auto log = TelemetryTest::readScrambledLogFile(root.path() + "/C/Users/" + oslayer::CurrentUserName() +
                                                             "/AppData/Roaming/Velmar/Logs/dserrors.data");
        ASSERT_TRUE(log.intact);
        ASSERT_EQ(log.runs.size(), 1u);
        ASSERT_EQ(log.runs[0].size(), 5u);
        const char* urls[] = {"ftp://files.example", "bare-host"};
        for (int i = 0; i < 2; ++i) {
            const std::string& line = log.runs[0][3 + i];
            EXPECT_EQ(line.rfind("<Error TS=\"", 0), 0u) << line;
            EXPECT_NE(line.find(std::string("msg=\"TelemetryConfig::setTelemetryServer() Parsing error. Server string ") +
                                urls[i] + " is invalid\" />"),
                      std::string::npos)
                << line;
        }
    });
}

TEST(TelemetryConfig, IniValuesLockTheirSetters)
{
    const char* ini = "[Telemetry]\n"
                      "TelemetrySorvelFilter=ERRO/CRIT/CRAS\n"
                      "TelemetryHooksBlackList=\n"
                      "TelemetryCountryBlackList=XX,YY\n"
                      "TelemetrySorvelPercentage=25\n"
                      "TelemetrySorvelSendNonCritical=TRUE\n"
                      "TelemetrySorvelServer=https://sampled.example/post\n"
                      "TelemetryLocale=\n"
                      "TelemetrySpamLevel=99999999999\n"
                      "TelemetryXML=True\n";
    withIni(ini, [] {
        TelemetryConfig::setSorvelFilter("other");
        TelemetryConfig::setHooksBlacklist("hooks from the dynamic configuration");
        TelemetryConfig::setCountriesBlacklist("ZZ");
        TelemetryConfig::setSorvelDataPercentage("100");
        TelemetryConfig::setSorvelSendingNonCritical(true);
        TelemetryConfig::setSorvelServer("https://elsewhere.example");
        EXPECT_EQ(s(TelemetryConfig::getSorvelFilter()), "ERRO/CRIT/CRAS");
        EXPECT_EQ(s(TelemetryConfig::getHooksBlacklist()), "hooks from the dynamic configuration"); // empty: no lock
        EXPECT_EQ(s(TelemetryConfig::getCountriesBlacklist()), "XX,YY");
        EXPECT_EQ(s(TelemetryConfig::getSorvelDataPercentage()), "25");
        EXPECT_FALSE(TelemetryConfig::getSorvelSendingNonCritical()); // "TRUE" is not "true", and locks
        EXPECT_EQ(s(TelemetryConfig::getSorvelServer()), "https://sampled.example/post");
        EXPECT_EQ(s(TelemetryConfig::getTelemetryLocale()), "");
        EXPECT_EQ(TelemetryConfig::getSpamLevel(), std::numeric_limits<std::int32_t>::max());
        EXPECT_FALSE(TelemetryConfig::isTelemetryXmlEnabled());
    });
    withIni("[Telemetry]\nTelemetrySorvelSendNonCritical=true\nTelemetryXML=true\nTelemetrySpamLevel=x\n"
            "TelemetryLocale=frFR\n",
            [] {
                TelemetryConfig::setSorvelSendingNonCritical(false);
                EXPECT_TRUE(TelemetryConfig::getSorvelSendingNonCritical());
                EXPECT_TRUE(TelemetryConfig::isTelemetryXmlEnabled());
                EXPECT_EQ(TelemetryConfig::getSpamLevel(), 0);
                EXPECT_EQ(s(TelemetryConfig::getTelemetryLocale()), "frFR");
            });
}

TEST(TelemetryConfig, BreakpointsOnlyInDeveloperBuilds)
{
    withIni("[TelemetryBreakpoints]\nINST:THIN:ISTR=\nINST:THIN:CRAS=0\nERRO:CRIT:NOTF=1\n", [] {
        const TelemetryConfig::Breakpoints breakpoints = TelemetryConfig::getBreakpoints();
#ifdef NDEBUG
        // The ini file may be writable by other users: release builds never arm a breakpoint.
        EXPECT_TRUE(breakpoints.empty());
        EXPECT_FALSE(TelemetryConfig::isBreakpointsEnabled());
#else
        ASSERT_EQ(breakpoints.size(), 2u);
        EXPECT_TRUE(breakpoints.at(2) == u"INST:THIN:ISTR"); // empty value: set
        EXPECT_EQ(breakpoints.count(1), 0u);                  // "0": not set
        EXPECT_TRUE(breakpoints.at(130) == u"ERRO:CRIT:NOTF"); // shared codes: the later id
        EXPECT_TRUE(TelemetryConfig::isBreakpointsEnabled());
#endif
    });
}

// A developer build arms breakpoints from a section of that name in any case; a file without
// one arms none.
TEST(TelemetryConfig, BreakpointsSectionInAnyCaseOrNone)
{
#ifdef NDEBUG
    GTEST_SKIP() << "release builds never arm a breakpoint";
#else
    withIni("[telemetrybreakpoints]\nINST:THIN:ISTR=1\n", [] {
        const TelemetryConfig::Breakpoints breakpoints = TelemetryConfig::getBreakpoints();
        ASSERT_EQ(breakpoints.size(), 1u);
        EXPECT_TRUE(breakpoints.at(2) == u"INST:THIN:ISTR");
        EXPECT_TRUE(TelemetryConfig::isBreakpointsEnabled());
    });
    withIni("[Telemetry]\nTelemetryXML=true\n[Breakpoints]\nINST:THIN:ISTR=1\n", [] {
        EXPECT_TRUE(TelemetryConfig::getBreakpoints().empty());
        EXPECT_FALSE(TelemetryConfig::isBreakpointsEnabled());
    });
#endif
}

TEST(TelemetryConfig, LogFilePrefixAndProductId)
{
    VelmarTest::expectPassInChild([] {
        TelemetryConfig::setLogFilePrefix("abc_");
        EXPECT_TRUE(TelemetryConfig::getErrorLogFileName() == u"abc_dserrors.data");
        EXPECT_TRUE(TelemetryConfig::getXmlLogFileName() == u"abc_telemetryFile.xml");
        EXPECT_TRUE(TelemetryConfig::getLogsFolder() == u"Velmar\\Logs\\");
        EXPECT_TRUE(TelemetryConfig::getTelemetryFolder() == u"Velmar\\Telemetry\\");
        TelemetryConfig::setLogFilePrefix("abc_");
        EXPECT_TRUE(TelemetryConfig::getErrorLogFileName() == u"abc_abc_dserrors.data");

        EXPECT_FALSE(TelemetryConfig::hasProductIdSuffix());
        TelemetryConfig::setProductIdSuffix("beta");
        EXPECT_TRUE(TelemetryConfig::hasProductIdSuffix());
        EXPECT_EQ(s(TelemetryConfig::getProductId()), "VELMAR/velmar-2014-pc-beta");
        TelemetryConfig::clearProductIdSuffix();
        EXPECT_EQ(s(TelemetryConfig::getProductId()), "VELMAR/velmar-2014-pc");
    });
}

TEST(TelemetryConfig, SessionIdHalvesAndOneIdPerRun)
{
    VelmarTest::expectPassInChild([] {
        TelemetryConfig::setMachineHash(0x89ABCDEFu, 0x01234567u);
        EXPECT_EQ(TelemetryConfig::getMachineHash(), 0x0123456789ABCDEFull);
        EXPECT_EQ(s(TelemetryConfig::getMachineHashAsHex()), "0123456789ABCDEF");

        const auto before = static_cast<std::uint32_t>(Yarro::StdC::GetTimeNanoseconds());
        std::vector<std::uint64_t> seen(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = TelemetryConfig::getSessionId(); });
        for (std::thread& thread : threads)
            thread.join();
        const auto after = static_cast<std::uint32_t>(Yarro::StdC::GetTimeNanoseconds());

        const std::uint64_t id = seen[0];
        for (std::uint64_t other : seen)
            EXPECT_EQ(other, id);
        EXPECT_EQ(id & 0xFFFFFFFFu, 0x89ABCDEFu);
        const auto high = static_cast<std::uint32_t>(id >> 32);
        EXPECT_LE(high - before, after - before); // the clock's low half when it was made
        char hex[17];
        std::snprintf(hex, sizeof hex, "%08X%08X", high, 0x89ABCDEFu);
        EXPECT_EQ(s(TelemetryConfig::getSessionIdAsHex()), hex);
    });
}

TEST(TelemetryConfig, EachLpxErrorIsReportedOnceAcrossThreads)
{
    // In a child, as the other cases: the texts it sets and the errors it records stay out of them.
    VelmarTest::expectPassInChild([] {
        constexpr int kThreads = 8;
        std::atomic<int> firstReports {0};
        std::atomic<bool> stop {false};
        std::vector<std::thread> threads;
        // Readers of the replaced texts run beside the writers.
        std::thread reader([&stop] {
            while (!stop) {
                EXPECT_FALSE(TelemetryConfig::getLpxContext().empty());
                EXPECT_FALSE(TelemetryConfig::getSorvelFilter().empty());
            }
        });
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&firstReports, t] {
                for (int i = 0; i < 200; ++i) {
                    TelemetryConfig::setLpxContext(t % 2 ? "context-one" : "a-longer-context-two-that-allocates");
                    TelemetryConfig::setSorvelFilter(t % 2 ? "A/B/C" : "ERRO/CRIT/CRAS,BSID/STR0,STR1,MORE/THAN/SSO");
                    if (!TelemetryConfig::wasLpxIpcErrorReported("lpx-key|pipe broken"))
                        ++firstReports;
                    TelemetryConfig::wasLpxIpcErrorReported(("lpx-key|thread " + std::to_string(t)).c_str());
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        stop = true;
        reader.join();
        EXPECT_EQ(firstReports, 1);
        EXPECT_TRUE(TelemetryConfig::wasLpxIpcErrorReported("lpx-key|thread 0"));
        EXPECT_FALSE(TelemetryConfig::wasLpxIpcErrorReported("lpx-key|new"));
    });
}

} // namespace
