// The one reader of outside JSON: a repeated key reads as Qt reads it, its last value, without Qt
// ever seeing the repeat (in the sanitizer tree the program's leak check at its end fails the run
// when a repeat got through); every other text, honest or malformed, reads exactly as Qt reads it.

#include "oslayer/JsonText.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using oslayer::ParseJsonText;
using oslayer::RepeatedJsonMembers;

namespace {

std::size_t repeatsIn(const QByteArray& text)
{
    return RepeatedJsonMembers(text.constData(), std::size_t(text.size())).size();
}

std::string compact(const QJsonDocument& document)
{
    return document.toJson(QJsonDocument::Compact).toStdString();
}

// The reader's document and error against Qt's own on the same text; only for texts where Qt
// loses nothing (no repeat, or repeats of plain values).
void expectAsQt(const QByteArray& text)
{
    QJsonParseError ours {};
    QJsonParseError qt {};
    const QJsonDocument document = ParseJsonText(text, &ours);
    const QJsonDocument expected = QJsonDocument::fromJson(text, &qt);
    EXPECT_EQ(compact(document), compact(expected)) << text.toStdString();
    EXPECT_EQ(document.isNull(), expected.isNull()) << text.toStdString();
    EXPECT_EQ(ours.error, qt.error) << text.toStdString();
    EXPECT_EQ(ours.offset, qt.offset) << text.toStdString();
}

std::string nested(int depth, const std::string& inner)
{
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

} // namespace

TEST(ParseJsonText, RepeatedKeyKeepsTheLastValueAtAnyDepth)
{
    struct Case {
        const char* text;
        const char* expected;
        std::size_t repeats;
    };
    const Case cases[] = {
        {R"({"a": {"x": 1}, "b": {}, "a": [1]})", R"({"a":[1],"b":{}})", 1},
        {R"({"a":[1],"a":{"x":1}})", R"({"a":{"x":1}})", 1},
        {R"({"a":{},"a":[],"a":{"k":[2]}})", R"({"a":{"k":[2]}})", 2},
        {R"({"x":{"y":{"a":[],"a":{"k":1}}}})", R"({"x":{"y":{"a":{"k":1}}}})", 1},
        {R"([{"a":{},"a":1},{"a":[],"b":2,"a":[3]},{"a":{}}])", R"([{"a":1},{"a":[3],"b":2},{"a":{}}])", 2},
        {R"({"list":[[{"a":[{}],"a":null}]]})", R"({"list":[[{"a":null}]]})", 1},
        // A repeat inside the repeated value goes with it.
        {R"({"a":{"b":{},"b":1},"a":2})", R"({"a":2})", 2},
        {R"({"a":{"b":{},"b":1},"c":{"b":[],"b":{}}})", R"({"a":{"b":1},"c":{"b":{}}})", 2},
        // An inner object's keys are its own: the outer object's repeat is the only one.
        {R"({"a":{"a":1,"b":2},"b":{"a":3},"a":[]})", R"({"a":[],"b":{"a":3}})", 1},
        // Keys are compared as Qt compares them, after their escapes.
        {R"({"a":{},"\u0061":2})", R"({"a":2})", 1},
        {R"({"\u0061":{},"a":2})", R"({"a":2})", 1},
        {R"({"\u00e9":[1],"é":2,"\u00E9":3})", R"({"é":3})", 2},
        {R"({"😀":[],"\ud83d\ude00":1})", R"({"😀":1})", 1},
        {R"({"\/":{},"/":1,"\q":[],"q":2})", R"({"/":1,"q":2})", 2},
        {R"({"\n":{},"\u000a":1})", R"({"\n":1})", 1},
        {R"({"\ud800":[],"\ud800":1})", R"({"\ud800":1})", 1},
        {R"({"\ud800":[],"\udbff":1,"\ud83d\u0041":{},"\ud83dA":2})", R"({"\ud800":[],"\ud83dA":2,"\udbff":1})", 1},
        {R"({"a":[],"a ":{},"A":1})", R"({"A":1,"a":[],"a ":{}})", 0},
        {"{\"a\\u0000\":[],\"a\":{},\"a\\u0000\":1}", R"({"a":{},"a\u0000":1})", 1},
        {"{ \"a\" :\t{ } ,\n\"a\" : 1 }", R"({"a":1})", 1},
        {"\xEF\xBB\xBF{\"a\":{},\"a\":1}", R"({"a":1})", 1},
    };
    for (const Case& c : cases) {
        const QByteArray text(c.text);
        EXPECT_EQ(repeatsIn(text), c.repeats) << c.text;
        QJsonParseError error {};
        const QJsonDocument document = ParseJsonText(text, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << c.text;
        EXPECT_EQ(compact(document), c.expected) << c.text;
    }
}

// Where Qt itself loses nothing, the reader's answer can be set beside Qt's: repeats of plain values,
// and faults before, inside and after the repeats.
TEST(ParseJsonText, ReadsAsQtReadsRepeatsOfPlainValuesAndTheirFaults)
{
    const char* const texts[] = {
        R"({"a":1,"a":2})",
        R"({"a":"x","b":true,"a":null,"a":-0.5e1})",
        R"({"a":1,"\u0061":"\u0062"})",
        R"({"a":1,"a":2,})",
        R"({"a":1,"a":2} x)",
        R"({"a":1,"a":2}{)",
        R"({"a":1,"a":2)",
        R"({"a":1,"a":)",
        R"({"a":1, "a":2 "b":3})",
        R"({"a":1,"b":2,"a":3,,"c":4})",
        R"({"a":1e400,"a":2})",
        R"({"a":1,"a":1e400})",
        R"({"a":01,"a":2})",
        R"({"a":tru,"a":2})",
        R"({"a":"\u12","a":2})",
        "{\"a\":\"\xC0\x80\",\"a\":2}",
        "{\"a\xC0\":1,\"a\xC0\":2}",
        "{\"\\\x80\":1,\"\\ud7bf\\udf80\":2,\"\\\x81\":3}",
        R"({"a":1.,"a":.5,"a":2e-400})",
        R"({"a":1,"a":2,"a":[)",
        R"([{"a":1,"a":2},{"b":1,"b":{"c":1,"c":2}}] x)",
        "{\"a\":1,\"a\":2}\x00",
    };
    for (const char* text : texts)
        expectAsQt(QByteArray(text));
}

TEST(ParseJsonText, RepeatsOfObjectsInAMalformedTextGiveQtsError)
{
    struct Case {
        const char* text;
        QJsonParseError::ParseError error;
        int offset;
    };
    // Qt's errors for these texts, which it reports after losing the repeated values.
    const Case cases[] = {
        {R"({"a":{},"a":[]} x)", QJsonParseError::GarbageAtEnd, 16},
        {R"([{"a":{},"a":[]},])", QJsonParseError::MissingObject, 18},
        {R"([{"a":{},"a":[]} {"b":1}])", QJsonParseError::MissingValueSeparator, 18},
    };
    for (const Case& c : cases) {
        QJsonParseError error {};
        EXPECT_TRUE(ParseJsonText(QByteArray(c.text), &error).isNull()) << c.text;
        EXPECT_EQ(error.error, c.error) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
    }
    // A repeat Qt never closes, it never loses: those texts go to Qt as they are.
    for (const char* text : {R"({"a":{},"a":[])", R"({"a":{},"a":[1,)", R"({"a":{},"a":[]]})"}) {
        EXPECT_EQ(repeatsIn(QByteArray(text)), 0u) << text;
        expectAsQt(QByteArray(text));
    }
}

TEST(ParseJsonText, HonestTextsReachQtAsTheyAre)
{
    const char* const texts[] = {
        "{}",
        "[]",
        R"({"a":{"a":{"a":[{"a":1},{"a":2}]}},"b":[{"a":1,"b":2}]})",
        R"({"a":1,"A":2,"a ":3,"\u0062":4,"c":"\"a\":1,\"a\":2"})",
        R"({"x":"\ud83d\ude00 \ud800 \t\n\\ \/","y":[true,false,null,-0,1.5e-3,1E5,123456789012345678901234567890]})",
        "\xEF\xBB\xBF{\"é\":\"\xF0\x9F\x98\x80\"}",
        "{\"raw\":\"a\x01\x7F\"}",
        // Malformed without a repeat: Qt's own error.
        "",
        "  ",
        "1",
        R"("a")",
        R"({"a":1,})",
        R"({"a" 1})",
        R"([1 2])",
        R"({"a":[1,{"b":2]})",
        R"({"a":NaN})",
        "{\"a\":\"\xED\xA0\x80\"}",
    };
    for (const char* text : texts) {
        EXPECT_EQ(repeatsIn(QByteArray(text)), 0u) << text;
        expectAsQt(QByteArray(text));
    }
}

TEST(ParseJsonText, NestingAsDeepAsQtTakesAndOneLevelBeyond)
{
    // Qt takes 1024 levels and refuses the 1025th; the repeat sits in the innermost object.
    const QByteArray deepest = QByteArray::fromStdString(nested(1023, R"({"a":1,"a":2})"));
    EXPECT_EQ(repeatsIn(deepest), 1u);
    expectAsQt(deepest);
    const QByteArray tooDeep = QByteArray::fromStdString(nested(1024, R"({"a":{},"a":2})"));
    EXPECT_EQ(repeatsIn(tooDeep), 0u);
    expectAsQt(tooDeep);
}

TEST(ParseJsonText, ManyKeysAndARepeatAtTheEnd)
{
    std::string text = "{";
    for (int k = 0; k < 5000; ++k)
        text += "\"k" + std::to_string(k) + "\":{\"v\":" + std::to_string(k) + "},";
    text += "\"k17\":[17]}";
    const QByteArray bytes = QByteArray::fromStdString(text);
    const auto repeats = RepeatedJsonMembers(bytes.constData(), std::size_t(bytes.size()));
    ASSERT_EQ(repeats.size(), 1u);
    EXPECT_EQ(text.substr(repeats[0].first, repeats[0].second - repeats[0].first), R"("k17":{"v":17},)");
    const QJsonObject object = ParseJsonText(bytes).object();
    EXPECT_EQ(object.size(), 5000);
    EXPECT_EQ(compact(QJsonDocument(object.value("k17").toArray())), "[17]");
    EXPECT_EQ(object.value("k4999").toObject().value("v").toInt(), 4999);
}

// The fuzz seeds of every reader of outside JSON: what has no repeat reads exactly as Qt reads it.
TEST(ParseJsonText, TheJsonReadersSeedsWithoutRepeatsReadAsQtReadsThem)
{
    const std::filesystem::path corpus = std::filesystem::path(std::getenv("VELMAR_SOURCE_DIR")) / "fuzz" / "corpus";
    int compared = 0;
    for (const char* reader : {"auth_portal_responses", "cdn_endpoints", "entitlement_json", "identity_responses",
                               "selfupdate_state", "thinsetup_config", "websocket_message", "json_text"}) {
        for (const auto& entry : std::filesystem::directory_iterator(corpus / reader)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            const QByteArray text = QByteArray::fromStdString(content.str());
            if (repeatsIn(text) == 0) {
                expectAsQt(text);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 20);
}

// Every reader of outside JSON parses through the one reader: no other source of the programs hands a
// text to Qt's parser.
TEST(ParseJsonText, IsTheProgramsOnlyWayIntoQtsParser)
{
    const std::filesystem::path root(std::getenv("VELMAR_SOURCE_DIR"));
    const std::string call = std::string("QJsonDocument::") + "fromJson(";
    std::vector<std::string> callers;
    for (const char* area : {"EscalationClient", "LocalHost", "TelemetryAPI", "ThinSetup", "UIToolkit", "netlib", "oslayer",
                             "services", "support"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / area)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            std::ifstream file(entry.path());
            std::stringstream content;
            content << file.rdbuf();
            if (content.str().find(call) != std::string::npos)
                callers.push_back(std::filesystem::relative(entry.path(), root).string());
        }
    }
    std::sort(callers.begin(), callers.end());
    EXPECT_EQ(callers, std::vector<std::string> {"oslayer/JsonText.cpp"});
}
