#include "TelemetryAPI/dev/source/CascadeChecksum.h"
#include "TelemetryAPI/dev/source/FourCharCode.h"
#include "TelemetryAPI/dev/source/TelemetryEscape.h"
#include "TelemetryAPI/dev/source/TelemetryHex.h"
#include "TelemetryAPI/dev/source/TelemetrySystem.h"
#include "TelemetryAPI/dev/source/TelemetryTextId.h"
#include "TelemetryAPI/dev/source/TelemetryUrl.h"
#include "TelemetryAPI/dev/source/TelemetryWakeup.h"

#include "helpers/TestEnvironment.h"

#include "oslayer/Account.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace VelmarTelemetry;

namespace {

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

TEST(TelemetryTextId, KnownIdsIncludingSignExtendedBytes)
{
    EXPECT_EQ(Fnv64Text(nullptr), 0u);
    EXPECT_EQ(Fnv64Text(""), 0u);
    EXPECT_EQ(Fnv64Bytes("a", 0), 0u);
    EXPECT_EQ(Fnv64Text("a"), 0xAF63DC4C8601EC8Cull);
    // Standard FNV-1a gives 0xAF64644C8602D3A4; ids elsewhere depend on the sign-extended form.
    EXPECT_EQ(Fnv64Text("\xE9"), 0x509C33B379FE2EA4ull);
    const char withZero[] = {'a', '\0', 'b'};
    EXPECT_NE(Fnv64Bytes(withZero, 3), Fnv64Text("a"));
}

TEST(TelemetryTextId, AsciiTextsMatchStandardFnv1a64)
{
    ASSERT_TRUE(VelmarTest::haveProgram("python3"));
    const char* texts[] = {"a", "INST", "ERRO:CRIT:NOTF", "The quick brown fox jumps over the lazy dog 0123456789"};
    for (const char* text : texts) {
        const std::string command =
            "python3 -c 'import sys\nh=0xcbf29ce484222325\nfor b in sys.argv[1].encode():\n"
            " h=((h^b)*0x100000001b3)%(1<<64)\nprint(h)' '" + std::string(text) + "'";
        int rc = -1;
        const std::string out = VelmarTest::runShell(command, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(std::stoull(out), Fnv64Text(text)) << text;
    }
}

TEST(TelemetryHex, BytesAndNumbers)
{
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(HexEncodeBytes(bytes, 16, 33), "000102030405060708090a0b0c0d0e0f");
    // A short capacity cuts the text instead of writing past it.
    EXPECT_EQ(HexEncodeBytes(bytes, 16, 4), "000");
    EXPECT_EQ(HexEncodeBytes(bytes, 16, 0), "");
    EXPECT_EQ(FormatUInt64Hex(1), "0000000000000001");
    EXPECT_EQ(FormatUInt64Hex(0xFEDCBA9876543210ull), "FEDCBA9876543210");
    EXPECT_EQ(FormatUInt64Decimal(0), "0");
    EXPECT_EQ(FormatUInt64Decimal(~0ull), "18446744073709551615");
}

TEST(TelemetryHex, Md5HexOfTextIsTheDigestAndEmptyStaysEmpty)
{
    EXPECT_EQ(Md5HexOfText(""), "");
    EXPECT_EQ(Md5HexOfText(nullptr), "");
    EXPECT_EQ(Md5HexOfText("abc"), "900150983cd24fb0d6963f7d28e17f72"); // printf abc | md5sum
}

TEST(FourCharCode, PacksMostSignificantFirstAndPadsWithX)
{
    struct Case {
        const char* code;
        std::size_t count;
        std::uint32_t expected;
    } cases[] = {
        {"INST", 4, 0x494E5354u}, {"state", 4, 0x73746174u}, {"AB", 2, 0x41425858u},
        {"A", 1, 0x41585858u},    {"INST", 0, 0x58585858u},  {"message", 7, 0x58585858u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackFourCharCode(c.code, c.count), c.expected) << c.code << " " << c.count;
}

TEST(CascadeChecksum, CheckBlockOfAKnownValue)
{
    const std::uint64_t value = 0x0123456789abcdefull;
    std::uint8_t input[8];
    for (int i = 0; i < 8; ++i)
        input[i] = static_cast<std::uint8_t>(value >> (8 * i));
    std::uint64_t state[kCascadeChecksumLanes] = {};
    CascadeChecksum(input, sizeof input, state);
    std::string stored;
    for (std::uint64_t lane : state)
        for (int i = 0; i < 8; ++i)
            stored.push_back(static_cast<char>(lane >> (8 * i)));
    EXPECT_EQ(hexOf(stored), "c0ffffffffffffff74fcffffffffffff24f0ffffffffffffbacfffffffffffff");

    // Fed in two parts, the state comes out the same.
    std::uint64_t split[kCascadeChecksumLanes] = {};
    CascadeChecksum(input, 3, split);
    CascadeChecksum(input + 3, 5, split);
    EXPECT_TRUE(std::equal(std::begin(split), std::end(split), std::begin(state)));
}

TEST(TelemetryEscape, XmlEntitiesAreEscapedOnce)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"it's > 1", "it&apos;s &gt; 1"},
        {"&amp;", "&amp;amp;"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        YarroSTL::string8 text(c.in);
        XmlEscapeInPlace(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(TelemetryEscape, JsonEscapesAndPythonReadsThemBack)
{
    const std::string texts[] = {
        std::string("back\\slash"),
        std::string("ctl\x01", 4),
        std::string("zero\0byte", 9),
        std::string("quote\" tab\t lf\n cr\r bs\b ff\f \x1f"),
        std::string("caf\xC3\xA9 \xE2\x82\xAC"),
    };
    EXPECT_EQ(JsonEscape(YarroSTL::string8("a\\b")), "a\\\\b");
    EXPECT_EQ(JsonEscape(YarroSTL::string8("\x01")), "\\u0001");
    EXPECT_EQ(JsonEscape(YarroSTL::string8("\0", 1)), "\\u0000");

    ASSERT_TRUE(VelmarTest::haveProgram("python3"));
    const std::string dir = VelmarTest::makeTempDir("json");
    std::ofstream json(dir + "/texts.json", std::ios::binary);
    json << "[";
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const YarroSTL::string8 escaped = JsonEscape(YarroSTL::string8(texts[i].data(), texts[i].size()));
        json << (i ? "," : "") << "\"" << escaped.c_str() << "\"";
    }
    json << "]";
    json.close();
    int rc = -1;
    const std::string out = VelmarTest::runShell(
        "python3 -c 'import json,sys\nfor t in json.load(open(sys.argv[1],encoding=\"utf-8\")): "
        "print(t.encode(\"utf-8\").hex())' " + dir + "/texts.json", &rc);
    ASSERT_EQ(rc, 0) << out;
    std::string expected;
    for (const std::string& text : texts)
        expected += hexOf(text) + "\n";
    EXPECT_EQ(out, expected);
}

TEST(TelemetryUrl, HostBetweenDoubleSlashAndNextSlash)
{
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"scheme://hostname/path", "hostname"},
        {"scheme://hostname", ""},
        {"https://a.example:8443/x/y?q=1", "a.example:8443"},
        {"no slashes at all", ""},
        {"https:///path", ""},
        // A host never spans a line break: the next "//" is tried.
        {"http://h\nx//next/", "next"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetUrlHost(c.url), c.host) << c.url;
}

TEST(TelemetrySystem, ProgramPathUserNameAndFiles)
{
    VelmarTest::ScopedMachineRoot root;
    char16_t path[4096];
    const std::uint32_t length = GetProgramPath(path, 4096);
    char exe[4096];
    const ssize_t exeLength = readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(exeLength, 0);
    EXPECT_EQ(length, static_cast<std::uint32_t>(exeLength));

    const YarroSTL::string16 user = GetUserNameText();
    const std::string name = oslayer::CurrentUserName();
    EXPECT_EQ(std::string(user.begin(), user.end()), name);

    YarroSTL::string16 folder;
    EXPECT_EQ(CreateAppDataDirectory(u"Velmar\\Logs\\", folder), 0);
    const std::string expected = root.path() + "/C/Users/" + name + "/AppData/Roaming\\Velmar\\Logs\\";
    EXPECT_EQ(std::string(folder.begin(), folder.end()), expected);
    struct stat st {};
    EXPECT_EQ(stat((root.path() + "/C/Users/" + name + "/AppData/Roaming/Velmar/Logs").c_str(), &st), 0);
    EXPECT_EQ(CreateAppDataDirectory(u"Velmar\\Logs\\", folder), 183);

    EXPECT_EQ(OpenWideFile((folder + u"missing").c_str(), u"rb"), nullptr);
    std::FILE* file = OpenWideFile((folder + u"made").c_str(), u"wt");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(stat((root.path() + "/C/Users/" + name + "/AppData/Roaming/Velmar/Logs/made").c_str(), &st), 0);
}

TEST(TelemetryWakeup, AWakeAfterTheLookIsNeverLost)
{
    using std::chrono::milliseconds;
    VelmarTelemetry::TelemetryWakeup wakeup;
    // Nothing since the look: the wait runs out.
    EXPECT_FALSE(wakeup.waitFor(wakeup.generation(), milliseconds(0)));
    // A wake between the look and the wait ends the wait at once, however long it would be.
    const std::uint64_t seen = wakeup.generation();
    wakeup.wake();
    EXPECT_TRUE(wakeup.waitFor(seen, milliseconds(3600000)));
    EXPECT_NE(wakeup.generation(), seen);
    // A wake from another thread during the wait ends it.
    const std::uint64_t before = wakeup.generation();
    std::thread waker([&] { wakeup.wake(); });
    EXPECT_TRUE(wakeup.waitFor(before, milliseconds(3600000)));
    waker.join();
}

} // namespace
