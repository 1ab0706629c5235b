#include "netlib/JsonWriter.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string writeExample(std::int32_t flags)
{
    static char buffer[256];
    JsonWriterInit(buffer, sizeof buffer, flags);
    EXPECT_EQ(JsonWriterAddString(buffer, "a", "x"), 0);
    EXPECT_EQ(JsonWriterBeginObject(buffer, "o"), 0);
    EXPECT_EQ(JsonWriterAddInteger(buffer, "n", -5), 0);
    EXPECT_EQ(JsonWriterEndObject(buffer), 0);
    EXPECT_EQ(JsonWriterAddString(buffer, "b", nullptr), 0);
    return JsonWriterFinish(buffer);
}

} // namespace

TEST(JsonWriter, CompactAndIndentedDocuments)
{
    EXPECT_EQ(writeExample(0), R"({"a":"x","o":{"n":-5},"b":"null"})");
    EXPECT_EQ(writeExample(1), "{\n  \"a\":\"x\",\n  \"o\":\n  {\n    \"n\":-5\n  },\n  \"b\":\"null\"\n}");
}

TEST(JsonWriter, HeaderStatesAndRefusals)
{
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    JsonWriterInit(buffer, 22, 0);
    for (int i = 0; i < 22; ++i)
        ASSERT_EQ(buffer[i], '\0');
    EXPECT_EQ(buffer[22], 'x');
    EXPECT_EQ(JsonWriterAddString(buffer, "a", "b"), -2);
    EXPECT_EQ(JsonWriterBeginObject(buffer, "a"), -2);
    EXPECT_EQ(JsonWriterEndObject(buffer), -2);
    EXPECT_EQ(JsonWriterFinish(buffer), buffer);

    JsonWriterInit(buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, 23), "{00000017000000400100}{");
    EXPECT_EQ(JsonWriterAddInteger(buffer, "n", 1), 0);
    EXPECT_EQ(std::string(buffer, 22), "{0000001c000000400100}");
    char* document = JsonWriterFinish(buffer);
    EXPECT_EQ(document, buffer + 22);
    EXPECT_STREQ(document, R"({"n":1})");
    EXPECT_EQ(std::string(buffer, 22), std::string(22, ' '));
    // Finished: a second finish returns the buffer as it is, header blanks included.
    EXPECT_EQ(JsonWriterFinish(buffer), buffer);
    EXPECT_EQ(std::string(buffer), std::string(22, ' ') + R"({"n":1})");
    EXPECT_EQ(JsonWriterAddString(buffer, "a", "b"), -2);
}

TEST(JsonWriter, NothingAfterTheRootClosed)
{
    char buffer[128];
    JsonWriterInit(buffer, sizeof buffer, 0);
    EXPECT_EQ(JsonWriterEndObject(buffer), 0);
    EXPECT_EQ(JsonWriterAddString(buffer, "a", "b"), -3);
    EXPECT_EQ(JsonWriterBeginObject(buffer, "o"), -3);
    EXPECT_EQ(JsonWriterEndObject(buffer), -3);
    EXPECT_STREQ(buffer + 22, "{}");
}

TEST(JsonWriter, BracesInsideValuesDoNotOpenOrCloseObjects)
{
    char buffer[256];
    JsonWriterInit(buffer, sizeof buffer, 0);
    EXPECT_EQ(JsonWriterAddString(buffer, "a", "}}"), 0);
    EXPECT_EQ(JsonWriterAddString(buffer, "b", "x"), 0) << "an object is still open";
    EXPECT_EQ(JsonWriterEndObject(buffer), 0);
    EXPECT_EQ(JsonWriterAddString(buffer, "c", "{"), -3);
    JsonWriterInit(buffer, sizeof buffer, 0);
    EXPECT_EQ(JsonWriterAddString(buffer, "c", "{{"), 0);
    EXPECT_EQ(JsonWriterEndObject(buffer), 0);
    EXPECT_EQ(JsonWriterAddString(buffer, "d", "x"), -3);
    // The closed root is not closed a second time.
    EXPECT_STREQ(JsonWriterFinish(buffer), R"({"c":"{{"})");
}

TEST(JsonWriter, NoRoom)
{
    // A member that does not fit leaves the text before it terminated and intact.
    char buffer[40];
    JsonWriterInit(buffer, sizeof buffer, 0);
    EXPECT_EQ(JsonWriterAddString(buffer, "a", "b"), 0); // the write position is now 30
    EXPECT_EQ(JsonWriterAddString(buffer, "long", "value"), -1);
    EXPECT_STREQ(buffer + 22, R"({"a":"b")");
    EXPECT_EQ(JsonWriterAddInteger(buffer, "c", 1), 0); // 36
    EXPECT_STREQ(buffer + 22, R"({"a":"b","c":1)");
    EXPECT_EQ(JsonWriterAddString(buffer, nullptr, "abc"), -1); // 42 is past size - 1

    // A structural piece that does not fit cuts the document: every later operation fails too.
    char small[34];
    JsonWriterInit(small, sizeof small, 0);
    EXPECT_EQ(JsonWriterAddInteger(small, "n", 1), 0); // the write position is now 28
    EXPECT_EQ(JsonWriterBeginObject(small, "obj"), -1);
    EXPECT_EQ(small[33], '\0');
    EXPECT_EQ(JsonWriterEndObject(small), -1);
    EXPECT_EQ(JsonWriterAddInteger(small, nullptr, 1), -1);
    EXPECT_EQ(std::strlen(JsonWriterFinish(small)), 33u - 22u);

    // An escape that would not fit is not written in part.
    char escape[32];
    JsonWriterInit(escape, sizeof escape, 0);
    EXPECT_EQ(JsonWriterAddValue(escape, nullptr, "\x01\x02", 0), -1); // 12 bytes, 8 left before the terminator
    EXPECT_STREQ(escape + 22, "{");
}

TEST(JsonWriter, EveryAsciiByteReadsBackThroughPython)
{
    if (!VelmarTest::haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    std::vector<char> buffer(4096);
    JsonWriterInit(buffer.data(), static_cast<std::int32_t>(buffer.size()), 1);
    std::string all;
    for (int c = 1; c < 0x80; ++c) {
        const char value[] = { 'v', static_cast<char>(c), 'v', '\0' };
        const std::string name = "k" + std::to_string(c);
        ASSERT_EQ(JsonWriterAddString(buffer.data(), name.c_str(), value), 0) << c;
        all += static_cast<char>(c);
    }
    ASSERT_EQ(JsonWriterBeginObject(buffer.data(), "nested"), 0);
    ASSERT_EQ(JsonWriterAddString(buffer.data(), "all", all.c_str()), 0);
    ASSERT_EQ(JsonWriterAddString(buffer.data(), "utf8", "\xC3\xA9\xE2\x82\xAC"), 0);
    ASSERT_EQ(JsonWriterEndObject(buffer.data()), 0);
    const std::string path = VelmarTest::makeTempDir() + "/doc.json";
    std::ofstream(path) << JsonWriterFinish(buffer.data());

    const std::string script = "import json,sys\n"
                               "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                               "bad=[c for c in range(1,128) if d['k%d'%c]!='v'+chr(c)+'v']\n"
                               "assert not bad, bad\n"
                               "assert d['nested']['all']==''.join(chr(c) for c in range(1,128))\n"
                               "assert d['nested']['utf8']=='\\u00e9\\u20ac'\n"
                               "print('ok')\n";
    const std::string scriptPath = VelmarTest::makeTempDir() + "/check.py";
    std::ofstream(scriptPath) << script;
    int status = -1;
    const std::string output = VelmarTest::runShell("python3 " + scriptPath + " " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "ok\n");
}
