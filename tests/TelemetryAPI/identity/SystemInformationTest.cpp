#include "ConnectionLayerDouble.h"

#include "TelemetryAPI/dev/source/SystemInformation.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

#include "helpers/ChildProcess.h"
#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "helpers/TestEnvironment.h"
#include "support/stdc/Time.h"

#include "oslayer/Account.h"
#include "oslayer/Registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using NonQTVelmarServices::SystemInformation;
using IdentityTest::layer;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string fromHex(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

std::uint64_t valueOf(const std::string& file)
{
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(file[32 + i]);
    return value;
}

// The telemetry folder and error log of a fresh machine root; the test runs in a child process
// (the identity is built once per process), so the root is set there.
struct IdentityFiles {
    VelmarTest::ScopedMachineRoot root;
    std::string appData = root.at("C/Users/" + oslayer::CurrentUserName() + "/AppData/Roaming");
    std::string telemetry = appData + "/Velmar/Telemetry";
    std::string data = telemetry + "/data";
    std::string tmh = telemetry + "/tmh";
    std::string errorLog = appData + "/Velmar/Logs/dserrors.data";

    void makeFolder() const { VelmarTest::runShell("mkdir -p '" + telemetry + "'"); }
};

void setMac(std::initializer_list<unsigned char> bytes)
{
    std::copy(bytes.begin(), bytes.end(), layer().mac);
}

// The error log of this process, installed before the identity is built.
void installErrorLog()
{
    TelemetryConfig::readEarlySettings();
    static VelmarTelemetry::TelemetryLogWriter writer;
    VelmarTelemetry::TelemetryLogWriter::setInstance(&writer);
}

std::vector<std::string> logLines(const std::string& path)
{
    const TelemetryTest::ScrambledLog log = TelemetryTest::readScrambledLogFile(path);
    return log.runs.empty() ? std::vector<std::string>() : log.runs.back();
}

int count(const std::vector<std::string>& lines, const std::string& text)
{
    int n = 0;
    for (const std::string& line : lines)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace

TEST(SystemInformation, MacAddressGivesMachineIdTextAndSignExtendedHash)
{
    struct Case {
        std::initializer_list<unsigned char> mac;
        const char* machineId;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "$001a2b3c4d5e", 0xa6a11141cd935a8bull},
        // Plain FNV-1a 64 would give 0x3852560c9856ac3f.
        {{0x9C, 0xB6, 0xD0, 0x12, 0x34, 0x56}, "$9cb6d0123456", 0xa665994970af4b3full},
    };
    for (const Case& c : cases) {
        VelmarTest::expectPassInChild([&] {
            IdentityFiles files;
            setMac(c.mac);
            layer().random[0] = 0x12, layer().random[1] = 0x34, layer().random[2] = 0x56, layer().random[3] = 0x78;
            const SystemInformation& info = SystemInformation::instance();
            EXPECT_EQ(info.GetMacAddress(), c.machineId);
            EXPECT_EQ(info.GetMachineHash(), c.hash);
            const std::string data = readFile(files.data);
            ASSERT_EQ(data.size(), 40u);
            EXPECT_EQ(valueOf(data), c.hash);
            // A started layer draws the high half of the secure hash from its random source.
            EXPECT_EQ(layer().randomDraws.load(), 1);
            EXPECT_EQ(info.GetSecureMachineHash() >> 32, 0x12345678u);
            EXPECT_EQ(valueOf(readFile(files.tmh)), info.GetSecureMachineHash());
        });
    }
}

// A failed random draw makes no hash: nothing half-random reaches the cache file, and the next
// ask draws again and caches the whole value.
TEST(SystemInformation, FailedRandomDrawIsNeverCachedAndIsDrawnAgain)
{
    VelmarTest::expectPassInChild([] {
        IdentityFiles files;
        installErrorLog();
        setMac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
        layer().random[0] = 0x12, layer().random[1] = 0x34, layer().random[2] = 0x56, layer().random[3] = 0x78;
        layer().failingDraws = 2;
        SystemInformation& info = SystemInformation::instance();
        EXPECT_EQ(readFile(files.tmh), "") << "no value cached after the failed draw";
        EXPECT_EQ(info.GetSecureMachineHash(), 0u) << "the second draw fails too";
        EXPECT_EQ(readFile(files.tmh), "");
        const std::uint64_t hash = info.GetSecureMachineHash();
        EXPECT_EQ(hash >> 32, 0x12345678u);
        EXPECT_EQ(layer().randomDraws.load(), 3);
        EXPECT_EQ(valueOf(readFile(files.tmh)), hash);
        EXPECT_EQ(info.GetSecureMachineHash(), hash);
        EXPECT_EQ(layer().randomDraws.load(), 3) << "a made hash is kept";
        EXPECT_EQ(count(logLines(files.errorLog), "could not draw random bytes for the secure machine hash"), 2);
    });
}

TEST(SystemInformation, ValidCacheIsUsedWithoutTheLayer)
{
    VelmarTest::expectPassInChild([] {
        IdentityFiles files;
        files.makeFolder();
        // 0x0123456789abcdef with its stored check block (sums -64, -908, -4060, -12358).
        const std::string valid = fromHex("c0ffffffffffffff74fcffffffffffff24f0ffffffffffffbacfffffffffffff"
                                          "efcdab8967452301");
        writeFile(files.data, valid);
        writeFile(files.tmh, valid);
        setMac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
        const SystemInformation& info = SystemInformation::instance();
        EXPECT_EQ(info.GetMachineHash(), 0x0123456789abcdefull);
        EXPECT_EQ(info.GetSecureMachineHash(), 0x0123456789abcdefull);
        EXPECT_EQ(layer().macQueries.load(), 0);
        EXPECT_EQ(readFile(files.data), valid);
    });
}

TEST(SystemInformation, DamagedCacheFilesAreMadeAgainAndRewritten)
{
    const std::string valid = fromHex("c0ffffffffffffff74fcffffffffffff24f0ffffffffffffbacfffffffffffff"
                                      "efcdab8967452301");
    struct Case {
        const char* name;
        bool present;
        std::string bytes;
    };
    std::string changedValue = valid;
    changedValue[35] ^= 0x01;
    std::string changedCheck = valid;
    changedCheck[7] ^= 0x10;
    const Case cases[] = {
        {"missing", false, ""},
        {"empty", true, ""},
        {"39 bytes", true, valid.substr(0, 39)},
        {"changed value byte", true, changedValue},
        {"changed check byte", true, changedCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarTest::expectPassInChild([&] {
            IdentityFiles files;
            files.makeFolder();
            if (c.present) {
                writeFile(files.data, c.bytes);
                writeFile(files.tmh, c.bytes);
            }
            setMac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
            const SystemInformation& info = SystemInformation::instance();
            EXPECT_EQ(layer().macQueries.load(), 1);
            EXPECT_EQ(info.GetMachineHash(), 0xa6a11141cd935a8bull);
            EXPECT_NE(info.GetSecureMachineHash(), 0x0123456789abcdefull);
            const std::string data = readFile(files.data);
            const std::string tmh = readFile(files.tmh);
            ASSERT_EQ(data.size(), 40u);
            ASSERT_EQ(tmh.size(), 40u);
            EXPECT_EQ(valueOf(data), 0xa6a11141cd935a8bull);
            EXPECT_EQ(valueOf(tmh), info.GetSecureMachineHash());
        });
    }
}

TEST(SystemInformation, ConcurrentFirstCallsBuildOneObjectAndStartTheLayerOnce)
{
    VelmarTest::expectPassInChild([] {
        IdentityFiles files;
        setMac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
        std::vector<const SystemInformation*> seen(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &SystemInformation::instance(); });
        for (std::thread& t : threads)
            t.join();
        for (const SystemInformation* info : seen)
            EXPECT_EQ(info, seen.front());
        EXPECT_EQ(layer().startups.load(), 1);
    });
}

TEST(SystemInformation, LayerThatDidNotStartLeavesOnlyTheCachedHash)
{
    VelmarTest::expectPassInChild([] {
        IdentityFiles files;
        installErrorLog();
        layer().startupResult = -3;
        setMac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
        const std::uint64_t before = Yarro::StdC::GetTimeNanoseconds();
        const SystemInformation& info = SystemInformation::instance();
        const std::uint64_t after = Yarro::StdC::GetTimeNanoseconds();
        EXPECT_EQ(info.GetMachineHash(), 0u);
        EXPECT_EQ(info.GetMachineHash(), 0u);
        EXPECT_EQ(info.GetMacAddress(), "");
        EXPECT_EQ(layer().macQueries.load(), 0);
        // Without the layer the secure hash is the plain time, and no random bytes are drawn.
        EXPECT_EQ(layer().randomDraws.load(), 0);
        EXPECT_GE(info.GetSecureMachineHash(), before);
        EXPECT_LE(info.GetSecureMachineHash(), after);
        const std::vector<std::string> lines = logLines(files.errorLog);
        EXPECT_EQ(count(lines, "SystemInformation Constructor: WexoConnStartup returned error -3. This is Bad. we "
                               "won&apos;t be able to send telemetry."),
                  1);
        EXPECT_EQ(count(lines, "Error: SystemInformation Constructor mMACAddressHash is 0 at end of constructor."), 1);
        EXPECT_EQ(count(lines, "Error: SystemInformation::GetMachineHash() returned 0. This should not happen!"), 2);
    });
}

TEST(SystemInformation, AllZeroAddressIsReportedAndLeavesNoHash)
{
    VelmarTest::expectPassInChild([] {
        IdentityFiles files;
        installErrorLog();
        setMac({0, 0, 0, 0, 0, 0});
        EXPECT_EQ(SystemInformation::instance().GetMachineHash(), 0u);
        const std::vector<std::string> lines = logLines(files.errorLog);
        EXPECT_EQ(count(lines, "Error: SystemInformation Constructor failed to generate a mac hash."), 1);
        EXPECT_EQ(count(lines, "mMACAddressHash is 0 at end of constructor"), 1);
        EXPECT_EQ(readFile(files.data), "");
    });
}

TEST(SystemInformation, DefaultBrowserIsTheBaseNameOfTheOpenCommand)
{
    struct Case {
        const char* name;
        oslayer::DWORD type;
        std::u16string value;
        const char* browser;
    };
    // 511 characters and no NUL: with the NUL that the buffer keeps, it just fits.
    const std::u16string fits = u"C:\\b\\w.exe" + std::u16string(511 - 10, u'a');
    // 512 characters and no NUL fill the whole buffer: the value is not taken.
    const std::u16string fills = u"C:\\b\\w.exe" + std::u16string(512 - 10, u'a');
    const Case cases[] = {
        {"quoted path with arguments", oslayer::REG_SZ, u"\"C:\\Apps\\Web Browser\\browse.exe\" -osint -url \"%1\"",
         "browse"},
        {"no backslash", oslayer::REG_SZ, u"browse.exe %1", ""},
        {"backslash last", oslayer::REG_SZ, u"C:\\Apps\\", "\\"},
        {"value that just fits", oslayer::REG_BINARY, fits, "w"},
        {"value that fills the buffer", oslayer::REG_BINARY, fills, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarTest::expectPassInChild([&] {
            IdentityFiles files;
            oslayer::RegKey key;
            ASSERT_EQ(oslayer::RegCreateKeyExW(oslayer::HKEY_CURRENT_USER, u"Software\\Classes\\http\\shell\\open\\command",
                                               0, 0, oslayer::KEY_ALL_ACCESS, key, nullptr),
                      oslayer::ERROR_SUCCESS);
            ASSERT_EQ(oslayer::RegSetValueExW(key, u"", 0, c.type, c.value.data(),
                                              static_cast<oslayer::DWORD>(c.value.size() * sizeof(char16_t))),
                      oslayer::ERROR_SUCCESS);
            EXPECT_STREQ(SystemInformation::instance().GetDefaultBrowser(), c.browser);
        });
    }
}

TEST(SystemInformation, NoBrowserRegisteredLeavesItEmpty)
{
    VelmarTest::expectPassInChild([] {
        IdentityFiles files;
        EXPECT_STREQ(SystemInformation::instance().GetDefaultBrowser(), "");
    });
}
