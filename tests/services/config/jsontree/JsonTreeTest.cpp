// The JSON tree: what the reader accepts and refuses, how it decodes and escapes, and that no
// input, however cut or nested, makes it read outside the text or exhaust the stack.

#include "services/config/json.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

using libjson::json;

namespace {

std::string fixturePath(const std::string& name)
{
    return std::string(VELMAR_FIXTURES "/json/") + name;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A heap copy of exactly `length` bytes plus the NUL, so that any read past it is caught.
std::unique_ptr<char[]> exactCopy(const std::string& text, std::size_t length)
{
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text.data(), length);
    copy[length] = '\0';
    return copy;
}

const char* const kFixtures[] = {"nested.json", "endpoints.json", "flat.json"};

} // namespace

TEST(JsonTreeParse, ResultCodes)
{
    const struct {
        const char* text;
        int expected; // 0: any success
    } cases[] = {
        {"{ \"a\" : 1 , \"b\" : [\"x\" \"y\"] , }", 0},
        {"\xEF\xBB\xBF {}", 0},
        {"{\"a\":}", 0},
        {"[\"a\"]", json::MissingToken},
        {"x{}", json::MissingToken},
        {"", json::MissingToken},
        {"   ", json::MissingToken},
        {"{\"a\" 1}", json::MissingToken},
        {"{\"a\":\"x\" \"b\":2}", json::MissingToken},
        {"{\"a\":[1}", json::MissingToken},
        {"{\"a\":[}]}", json::MissingToken},
        {"{\"a\":\"abc", json::UnexpectedEnd},
        {"{\"a\":1", json::UnexpectedEnd},
        {"{\"a\":\"\\", json::UnexpectedEnd},
        {"{\"a\":\"\\u12", json::UnexpectedEnd},
        {"{\"a\":\"\\u12\"", json::UnexpectedEnd},
        {"{\"a\":[1,", json::UnexpectedEnd},
        {"{", json::UnexpectedEnd},
        {"{a:1}", json::KeyNotQuoted},
        {"{\"a\":1,,}", json::KeyNotQuoted},
    };
    for (const auto& c : cases) {
        json doc;
        const auto text = exactCopy(c.text, std::strlen(c.text));
        const int result = doc.parse(text.get());
        if (c.expected == 0)
            EXPECT_GE(result, 0) << c.text;
        else
            EXPECT_EQ(result, c.expected) << c.text;
        doc.toString(true); // a partial tree stays readable
        doc.toString(false);
    }
}

TEST(JsonTreeParse, LenientShapesBuildTheTree)
{
    const char* text = "{ \"a\" : 1 , \"b\" : [\"x\" \"y\"] , \"c\": [true false], }";
    json doc;
    ASSERT_GE(doc.parse(text), 0);
    ASSERT_EQ(doc.root().size(), 3u);
    EXPECT_EQ(doc.root()[0]->getString(text, true), "\"a\"");
    EXPECT_EQ(doc.root()[0]->value.getString(text, true), "1");
    EXPECT_EQ(doc.root()[1]->value.elements.size(), 2u);
    ASSERT_EQ(doc.root()[2]->value.elements.size(), 1u);
    EXPECT_EQ(doc.root()[2]->value.elements[0]->getString(text, true), "true false");
}

TEST(JsonTreeParse, ReturnsClosingBraceAndIgnoresTheRest)
{
    json doc;
    EXPECT_EQ(doc.parse("  {\"a\":1} trailing { garbage"), 8);
}

TEST(JsonTreeParse, NestingIsBoundedWithoutExhaustingTheStack)
{
    const struct {
        std::string text;
        int expected;
    } cases[] = {
        {"{\"a\":" + std::string(100000, '['), json::LimitExceeded},
        {"{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", json::LimitExceeded},
        {[] {
             std::string s;
             for (int i = 0; i < 100000; ++i)
                 s += "{\"a\":";
             return s;
         }(),
         json::LimitExceeded},
        {"{\"a\":" + std::string(json::kMaxDepth - 1, '[') + std::string(json::kMaxDepth - 1, ']')
             + "}",
         0},
        {"{\"a\":" + std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']') + "}",
         json::LimitExceeded},
    };
    for (const auto& c : cases) {
        json doc;
        const auto text = exactCopy(c.text, c.text.size());
        const int result = doc.parse(text.get());
        if (c.expected == 0) {
            EXPECT_GE(result, 0);
            EXPECT_EQ(doc.toString(true), c.text);
        } else {
            EXPECT_EQ(result, c.expected) << c.text.substr(0, 12);
        }
    }
}

TEST(JsonTreeParse, EveryTruncationOfValidTextIsAnError)
{
    for (const char* name : kFixtures) {
        const std::string text = readFile(fixturePath(name));
        ASSERT_FALSE(text.empty()) << name;
        const std::size_t complete = text.rfind('}') + 1;
        for (std::size_t length = 0; length < complete; ++length) {
            const auto cut = exactCopy(text, length);
            json doc;
            EXPECT_LT(doc.parse(cut.get()), 0) << name << " cut at " << length;
            doc.toString(false);
        }
        const auto whole = exactCopy(text, text.size());
        json doc;
        EXPECT_EQ(doc.parse(whole.get()), static_cast<int>(complete) - 1) << name;
    }
}

TEST(JsonTreeWrite, SerialisesAsJqDoesWithoutWhiteSpace)
{
    ASSERT_TRUE(VelmarTest::haveProgram("jq")) << "jq is needed (scripts/install-deps.sh)";
    for (const char* name : kFixtures) {
        const std::string path = fixturePath(name);
        int exitCode = -1;
        std::string expected = VelmarTest::runShell("jq -c . < '" + path + "'", &exitCode);
        ASSERT_EQ(exitCode, 0) << name;
        while (!expected.empty() && expected.back() == '\n')
            expected.pop_back();
        const std::string text = readFile(path);
        json doc;
        ASSERT_GE(doc.parse(text.c_str()), 0) << name;
        EXPECT_EQ(doc.toString(true), expected) << name;
    }
}

TEST(JsonTreeWrite, ParsedStringsKeepTheirEscapes)
{
    const char* text = "{ \"k\\n\" : \"a\\\"b\\u00e9\" ,\n \"n\": [ 1 , 2 ] }";
    json doc;
    ASSERT_GE(doc.parse(text), 0);
    EXPECT_EQ(doc.toString(true), "{\"k\\n\":\"a\\\"b\\u00e9\",\"n\":[1,2]}");
    EXPECT_EQ(doc.toString(false), "{\"k\n\":\"a\"b\xC3\xA9\",\"n\":[1,2]}");
}

TEST(JsonTreeDecode, EscapeTable)
{
    const struct {
        const char* escaped; // string body as written
        const char* decoded; // the decoded string, which keeps its quotes
    } cases[] = {
        {"\\r\\n", "\"\r\n\""},
        {"\\\"\\\\\\b\\f\\n\\r\\t", "\"\"\\\b\f\n\r\t\""},
        {"\\u00e9", "\"\xC3\xA9\""},
        {"\\u00C9", "\"\xC3\x89\""},
        {"\\u0041\\u20AC", "\"A\xE2\x82\xAC\""},
        {"\\x\\/", "\"\\x\\/\""},
        {"\\\\u0041", "\"\\u0041\""},
        {"a\\u0000b", "\"a"},
        {"\\uD83D\\uDE00", "\"\xF0\x9F\x98\x80\""},
        {"\\uD83Dx", "\"\xEF\xBF\xBDx\""},
        {"\\uDE00", "\"\xEF\xBF\xBD\""},
        {"\\uZZZZ", "\"\\uZZZZ\""},
        {"\\u00\\\"x", "\"\\u00\"x\""},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("{\"k\":\"") + c.escaped + "\"}";
        json doc;
        ASSERT_GE(doc.parse(text.c_str()), 0) << c.escaped;
        EXPECT_EQ(doc.root()[0]->value.getString(text.c_str(), false), c.decoded) << c.escaped;
    }
}

TEST(JsonTreeWrite, EscapeTable)
{
    const struct {
        std::string value;
        const char* quoted;
    } cases[] = {
        {"a\"b\\c\nd", "\"a\\\"b\\\\c\\nd\""},
        {"\b\t\f\r", "\"\\b\\t\\f\\r\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"gr\xC3\xBC\xC3\x9F" "e", "\"gr\xC3\xBC\xC3\x9F" "e\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        json doc;
        const auto span = doc.appendQuoted(c.value);
        ASSERT_TRUE(span);
        EXPECT_EQ(libjson::decodeSpan(doc.text(), *span, true), c.quoted);
    }
}

TEST(JsonTreeWrite, EveryByteRoundTrips)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    json doc;
    const auto span = doc.appendQuoted(all);
    ASSERT_TRUE(span);
    EXPECT_EQ(libjson::decodeSpan(doc.text(), *span, false), "\"" + all + "\"");

    // And the reader takes what the writer produced.
    const std::string written = "{\"v\":" + libjson::decodeSpan(doc.text(), *span, true) + "}";
    json reread;
    EXPECT_GE(reread.parse(written.c_str()), 0);
}

TEST(JsonTreeWrite, WritingAfterParsingKeepsTheParsedSpans)
{
    const std::string text = "{\"parsed\":\"value\"}";
    json doc;
    ASSERT_GE(doc.parse(text.c_str()), 0);
    const auto key = doc.appendQuoted("added");
    const auto value = doc.appendQuoted("more");
    ASSERT_TRUE(key && value);
    auto member = std::make_unique<libjson::json_member>();
    member->keyQuoted = true;
    member->key = *key;
    member->value.quoted = true;
    member->value.scalar = *value;
    doc.root().push_back(std::move(member));
    EXPECT_EQ(doc.toString(true), "{\"parsed\":\"value\",\"added\":\"more\"}");
}

TEST(JsonTreeParse, ASecondParseReplacesTheFirst)
{
    json doc;
    ASSERT_GE(doc.parse("{\"first\":1,\"x\":2}"), 0);
    ASSERT_GE(doc.parse("{\"second\":3}"), 0);
    EXPECT_EQ(doc.toString(true), "{\"second\":3}");
}
