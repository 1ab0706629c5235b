#include "ClientSupport.h"

#include "TelemetryAPI/dev/source/client/WexoTagField.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include "netlib/Base64.h"
#include "netlib/CryptMD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

using namespace TelemetryClientTest;

namespace {

WexoTelemetryEvent3 event(const char (&m)[5], const char (&g)[5], const char (&s)[5])
{
    WexoTelemetryEvent3 e;
    WexoTelemetryInitEvent3(&e, code(m), code(g), code(s));
    return e;
}

std::int32_t codeOf(const std::string& text)
{
    std::uint32_t value = 0;
    for (char c : text)
        value = (value << 8) | static_cast<unsigned char>(c);
    return static_cast<std::int32_t>(value);
}

// Undoes the seven-bit packing of the signature's digest.
std::string unpack7(const std::string& packed, std::size_t count)
{
    std::string out;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (unsigned char c : packed) {
        accumulator |= static_cast<std::uint32_t>(c & 0x7F) << bits;
        bits += 7;
        if (bits >= 8 && out.size() < count) {
            out.push_back(static_cast<char>(accumulator & 0xFF));
            accumulator >>= 8;
            bits -= 8;
        }
    }
    return out;
}

TEST(TelemetryClientEncoding, LinesBodyAndSignedEnvelope)
{
    ClientHarness h;
    WexoTelemetryRef* c = h.client();
    ASSERT_NE(c, nullptr);
    WexoTelemetryControl(c, code("noaq"), 1, nullptr);
    WexoTelemetryControl(c, code("tcip"), 1, nullptr);
    WexoTelemetrySetSession(c, 1000);

    // Without product info, outside a game session: the leading fields, then gid_ at once.
    WexoTelemetryEvent3 plain = event("DNDL", "SESS", "STRT");
    ASSERT_GT(WexoTelemetrySubmitEvent3Ex(c, &plain, 0), 0);

    WexoTelemetrySetProductInfo(c, 0, 3, "10.5.86.45038", 0);
    WexoTelemetryEvent3 rich = event("DNDL", "SESS", "STAT");
    ASSERT_GE(WexoTelemetryEventSetInt64(&rich, code("bigv"), 255), 0);
    ASSERT_GE(WexoTelemetryEventSetString(&rich, code("path"), "a b/c"), 0);
    ASSERT_GE(WexoTelemetryEventSetInt(&rich, code("cnt1"), -7), 0);
    ASSERT_GT(WexoTelemetrySubmitEvent3Ex(c, &rich, 2, code("chr1"), kWexoTelemetryAttrChar, 'x', code("flt1"),
                                          kWexoTelemetryAttrFloat, 2.5),
              0);

    ASSERT_TRUE(h.flushUntilRequests(c, 1));
    const std::string body = h.body(0);
    saveBody("encoding", body);

    const std::string product = "txv_=0&pji_=0&rel_=b&ver_=10.5.86.45038&pid_=0";
    const std::vector<std::string> got = lines(body);
    ASSERT_EQ(got.size(), 2u) << body;
    // The first line was queued before product info: its fields are added at upload, behind gid_.
    EXPECT_TRUE(std::regex_match(got[0], std::regex("[0-9A-F]{8}/-;00000000/DNDL/SESS/STRT/gid_=0&" + product)))
        << got[0];
    EXPECT_TRUE(std::regex_match(got[1], std::regex("[0-9A-F]{8}/-;00000001/DNDL/SESS/STAT/bigv=\\$ff&path=a_b_c&"
                                                    "cnt1=-7&"
                                                    + product + "&gid_=0&chr1=x&flt1=2.5")))
        << got[1];

    // The body: T, STR, WXT3, the envelope, SESS and AQUA, each ended by a tab.
    const auto fields = bodyFields(body);
    std::vector<std::string> keys;
    for (const auto& f : fields)
        keys.push_back(f.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"T", "STR", "WXT3", "ANON", "SESS", "AQUA"})) << body;
    EXPECT_TRUE(std::regex_match(field(body, "T"), std::regex("[0-9A-F]{8}")));
    EXPECT_EQ(field(body, "STR"), "");
    EXPECT_EQ(field(body, "SESS"), "1000");
    EXPECT_EQ(field(body, "AQUA"), "2");
    EXPECT_EQ(body.back(), '\t');

    // ANON: "$", the binary MD5 of salt and text, the text.
    const std::string anon = field(body, "ANON");
    std::string signedText(anon.size(), '\0');
    signedText.resize(static_cast<std::size_t>(Base64Decode(static_cast<std::int32_t>(anon.size()), anon.c_str(),
                                                            reinterpret_cast<std::uint8_t*>(&signedText[0]))));
    ASSERT_GT(signedText.size(), 21u);
    ASSERT_EQ(signedText.substr(0, 2), "$^");
    const std::string text = signedText.substr(21);
    EXPECT_EQ(text, "velmar:user_one:7:xxxx:xxxx:enUS");
    CryptMD5State md5;
    CryptMD5Init(&md5);
    const std::string salted = std::string(VELMAR_TELEMETRY_AUTH_SALT) + text;
    CryptMD5Update(&md5, salted.data(), static_cast<std::int32_t>(salted.size()));
    char digest[16];
    CryptMD5Final(&md5, digest, 16);
    EXPECT_EQ(unpack7(signedText.substr(2, 19), 16), std::string(digest, 16));

    const VelmarTest::HttpRequest request = h.server.requests().at(0);
    EXPECT_EQ(request.path(), "/hdLegacyEvents");
    EXPECT_EQ(request.header("x-yarro-privacy-tcip"), "1");
    int contentTypes = 0;
    for (const auto& header : request.headers)
        contentTypes += header.first.toLower() == "content-type";
    EXPECT_EQ(contentTypes, 1);
    EXPECT_EQ(request.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(WexoTelemetryStatus(c, code("done"), nullptr, 0), 1);
}

TEST(TelemetryClientEncoding, RefusalsLeaveTheQueueAlone)
{
    ClientHarness h;
    WexoTelemetryRef* c = h.client();
    WexoTelemetryEvent3 e = event("DNDL", "SESS", "STRT");
    EXPECT_EQ(WexoTelemetryEventSetInt(&e, code("a b "), 1), TELEMETRY_ERROR_BADCODE);
    EXPECT_EQ(WexoTelemetryEventSetInt(&e, code("hip_"), 1), TELEMETRY_ERROR_RESERVED);
    // "_" is a key character, as the catalogue's keys have it; the three codes stay letters and digits.
    WexoTelemetryEvent3 underscored = event("INST", "THIN", "DSUC");
    EXPECT_EQ(WexoTelemetryEventSetInt(&underscored, code("bps_"), 1), 0);
    EXPECT_EQ(WexoTelemetryEventSetInt64(&underscored, code("_id_"), 2), 0);
    EXPECT_EQ(WexoTelemetryEventSetString(&underscored, code("url_"), "u"), 0);
    EXPECT_EQ(std::string(underscored.attributes), "bps_=1\n_id_=$2\nurl_=u\t");
    EXPECT_EQ(WexoTelemetryEventSetString(&e, code("abcd"), nullptr), TELEMETRY_ERROR_NOCLIENT);
    EXPECT_EQ(WexoTelemetryEventSetString(&e, code("abcd"), std::string(300, 'x').c_str()), TELEMETRY_ERROR_FULL);
    EXPECT_EQ(WexoTagFieldFind(e.attributes, "abcd"), nullptr);

    const std::string longText(8300, 'y');
    struct Case {
        const char* name;
        std::int32_t expected;
        std::function<std::int32_t()> submit;
    } cases[] = {
        {"bad code", TELEMETRY_ERROR_BADCODE,
         [&] {
             WexoTelemetryEvent3 bad = event("DN L", "SESS", "STRT");
             return WexoTelemetrySubmitEvent3Ex(c, &bad, 0);
         }},
        {"code with _", TELEMETRY_ERROR_BADCODE,
         [&] {
             WexoTelemetryEvent3 bad = event("DNDL", "SES_", "STRT");
             return WexoTelemetrySubmitEvent3Ex(c, &bad, 0);
         }},
        {"no event", TELEMETRY_ERROR_NOCLIENT, [&] { return WexoTelemetrySubmitEvent3Ex(c, nullptr, 0); }},
        {"reserved extra", TELEMETRY_ERROR_RESERVED,
         [&] { return WexoTelemetrySubmitEvent3Ex(c, &e, 1, code("hip_"), kWexoTelemetryAttrInt, 1); }},
        {"unknown type", TELEMETRY_ERROR_BADCODE,
         [&] { return WexoTelemetrySubmitEvent3Ex(c, &e, 1, code("abcd"), 9, 1); }},
        {"bad character", TELEMETRY_ERROR_BADCODE,
         [&] { return WexoTelemetrySubmitEvent3Ex(c, &e, 1, code("abcd"), kWexoTelemetryAttrChar, '/'); }},
        {"too long", TELEMETRY_ERROR_TOOLONG,
         [&] {
             return WexoTelemetrySubmitEvent3Ex(c, &e, 1, code("text"), kWexoTelemetryAttrString, longText.c_str());
         }},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.submit(), k.expected) << k.name;
    EXPECT_EQ(WexoTelemetryStatus(c, code("num3"), nullptr, 0), 0);
    EXPECT_GT(WexoTelemetrySubmitEvent3Ex(c, &underscored, 1, code("qsh_"), kWexoTelemetryAttrInt, 1), 0);

    // A line whose estimate is just within the limit is taken.
    const std::string fitting(8381 - 184 - 6, 'z');
    EXPECT_GT(WexoTelemetrySubmitEvent3Ex(c, &e, 1, code("text"), kWexoTelemetryAttrString, fitting.c_str()), 0);
    const std::string over(8381 - 184 - 5, 'z');
    EXPECT_EQ(WexoTelemetrySubmitEvent3Ex(c, &e, 1, code("text"), kWexoTelemetryAttrString, over.c_str()),
              TELEMETRY_ERROR_TOOLONG);

    WexoTelemetryRef* tiny = WexoTelemetryCreate(5, nullptr);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(WexoTelemetryStatus(tiny, code("isv3"), nullptr, 0), 0);
    EXPECT_EQ(WexoTelemetrySubmitEvent3Ex(tiny, &e, 0), TELEMETRY_ERROR_NOBUFFER);
    EXPECT_EQ(WexoTelemetryUpdate(tiny), TELEMETRY_ERROR_NOTCONNECTED);
    WexoTelemetryDestroy(tiny);
}

TEST(TelemetryClientEncoding, FilterRules)
{
    struct Case {
        const char* rules;
        const char* event; // module/group/string
        const char* attributes;
        bool allowed;
    } cases[] = {
        {"-DNDL/SESS", "DNDL/SESS/STRT", "", false},
        {"-DNDL/SESS", "DNDL/SEST/STRT", "", true},
        {"-DNDL/SESS,+DNDL/SESS/STAT", "DNDL/SESS/STAT", "", true},
        {"-DNDL/SESS,+DNDL/SESS/STAT", "DNDL/SESS/STRT", "", false},
        {"-****/SESS", "GAME/SESS/ENDS", "", false},
        {"-DN*L/SESS", "DNDL/SESS/STRT", "", true}, // a partly starred code drops the rule
        {"-ABCD/EFGH/IJKL/&key1=val&key2", "ABCD/EFGH/IJKL", "key1=value\nkey2=3\n", false},
        {"-ABCD/EFGH/IJKL/&key1=val&key2", "ABCD/EFGH/IJKL", "key1=value\nkey2=3\nkey3=4\n", true},
        {"-ABCD/EFGH/IJKL/&key1=val&key2*", "ABCD/EFGH/IJKL", "key1=value\nkey2=3\nkey3=4\n", false},
        {"-ABCD/EFGH/IJKL/&key1=val&key2", "ABCD/EFGH/IJKL", "key1=other\nkey2=3\n", true},
        {"-ABCD/EFGH/IJKL/&key1=val&key2,+ABCD/EFGH/IJKL", "ABCD/EFGH/IJKL", "key1=value\nkey2=3\n", true},
    };
    ClientHarness h;
    WexoTelemetryRef* c = h.client();
    for (const Case& k : cases) {
        WexoTelemetrySetFilter(c, k.rules);
        WexoTelemetryEvent3 e;
        const std::string codes = k.event;
        WexoTelemetryInitEvent3(&e, codeOf(codes.substr(0, 4)), codeOf(codes.substr(5, 4)), codeOf(codes.substr(10, 4)));
        std::strcpy(e.attributes, k.attributes);
        const std::int32_t result = WexoTelemetrySubmitEvent3Ex(c, &e, 0);
        if (k.allowed)
            EXPECT_GT(result, 0) << k.rules << " " << k.event;
        else
            EXPECT_EQ(result, TELEMETRY_ERROR_FILTERED) << k.rules << " " << k.event;
    }
}

TEST(TelemetryClientControls, ThresholdsPrivacyAndLogClass)
{
    WexoTelemetryRef* c = WexoTelemetryCreateEx(64, 0, 655360, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(WexoTelemetryStatus(c, code("isv3"), nullptr, 0), 1);
    EXPECT_EQ(c->ringThreshold, 38u);
    EXPECT_EQ(c->bufferThreshold, 262144u);
    EXPECT_EQ(WexoTelemetryControl(c, code("thrs"), 20, nullptr), 0);
    EXPECT_EQ(c->ringThreshold, 12u);
    EXPECT_EQ(c->bufferThreshold, 524288u);
    WexoTelemetryControl(c, code("thrs"), 0, nullptr);
    EXPECT_EQ(c->ringThreshold, 1u);
    EXPECT_EQ(c->bufferThreshold, 655360u);
    WexoTelemetryControl(c, code("thrs"), 100, nullptr);
    EXPECT_EQ(c->bufferThreshold, 1u);

    EXPECT_EQ(WexoTelemetryControl(c, code("ipad"), 0, const_cast<char*>("a b")), -1);
    EXPECT_STREQ(c->privacyAddress, "a_b");
    EXPECT_EQ(WexoTelemetryControl(c, code("ipad"), 0, const_cast<char*>("10.0.0.1")), 0);
    EXPECT_EQ(WexoTelemetryControl(c, code("logc"), '/', nullptr), -1);
    EXPECT_EQ(WexoTelemetryControl(c, code("logc"), 'E', nullptr), 0);
    EXPECT_EQ(WexoTelemetryControl(c, code("subd"), 0, const_cast<char*>("ab1-cd")), 0);
    EXPECT_STREQ(c->subscriber, "ab1");
    EXPECT_EQ(WexoTelemetryControl(c, code("flsh"), 1, nullptr), -1); // halted: sending is off
    EXPECT_EQ(WexoTelemetryUpdate(c), TELEMETRY_ERROR_NOTCONNECTED);
    EXPECT_EQ(WexoTelemetryStatus(c, code("ssiz"), nullptr, 0), 32 * 64 + 12);
    EXPECT_EQ(WexoTelemetryStatus(c, code("mflt"), nullptr, 0), 32);
    WexoTelemetryDestroy(c);
}

TEST(TelemetryClientControls, CountryBanList)
{
    struct Case {
        const char* system;
        const char (&locale)[5];
        bool banned;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "enUS", true},
        {"fr_FR.UTF-8", "enus", true},
        {"fr_FR.UTF-8", "frFR", false},
        {"fr_CA.UTF-8", "frFR", true},
    };
    for (const Case& k : cases) {
        ClientHarness h(k.system);
        WexoTelemetryRef* c = h.client(65536, 0, code(k.locale));
        EXPECT_EQ(WexoTelemetryStatus(c, code("ctry"), nullptr, 0), 1);
        WexoTelemetryControl(c, code("cdbl"), 0, const_cast<char*>("US,CA"));
        EXPECT_EQ(WexoTelemetryStatus(c, code("ctry"), nullptr, 0), k.banned ? 0 : 1) << k.system << " " << k.locale;
        EXPECT_EQ(WexoTelemetryStatus(c, code("nabl"), nullptr, 0), k.banned ? 0 : 1);
        char list[8];
        EXPECT_EQ(WexoTelemetryStatus(c, code("cdbl"), list, sizeof list), 0);
        EXPECT_STREQ(list, "US,CA");
        EXPECT_EQ(WexoTelemetryStatus(c, code("cdbl"), list, 3), -1);
    }
}

} // namespace
