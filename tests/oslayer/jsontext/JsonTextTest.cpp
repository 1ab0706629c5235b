// The one reader of outside JSON: a repeated key reads as its last value, in objects of any size and
// for every spelling of the key, without Qt ever seeing the repeat (in the sanitizer tree the
// program's leak check at its end fails the run when a repeat got through); every other text, honest
// or malformed, reads exactly as Qt reads it.

#include "oslayer/JsonText.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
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

// The members of an object as "key=value" with each key as its UTF-16 units, so that unpaired
// surrogates and NULs show as they are.
std::string membersOf(const QJsonObject& object)
{
    std::string out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!out.empty())
            out += ' ';
        for (int k = 0; k < it.key().size(); ++k) {
            char unit[8];
            std::snprintf(unit, sizeof unit, "%s%04X", k ? "." : "", unsigned(it.key().at(k).unicode()));
            out += unit;
        }
        out += '=' + QJsonDocument(QJsonArray {it.value()}).toJson(QJsonDocument::Compact).toStdString();
    }
    return out;
}

// A text with "_" for a NUL byte and "~" for U+FFFD written out.
QByteArray spelled(const char* text)
{
    return QByteArray(text).replace('_', '\0').replace("~", "\xEF\xBF\xBD");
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

// Qt keeps the last of a repeat only in objects of up to 16 members; the reader keeps the last in
// any object, and Qt never sees the repeat.
TEST(ParseJsonText, ARepeatedKeyKeepsItsLastValueOnBothSidesOfSixteenMembers)
{
    for (const int members : {2, 15, 16, 17, 18, 40}) {
        for (const char* earlier : {"0", R"({"first":[1]})"}) {
            SCOPED_TRACE(std::to_string(members) + " members, earlier value " + earlier);
            // Other keys first, then "a" twice, as in {"b":0,...,"p":0,"a":0,"a":1}.
            std::string text = "{";
            for (int k = 0; k < members - 2; ++k)
                text += "\"k" + std::to_string(k) + "\":0,";
            text += std::string("\"a\":") + earlier + ",\"a\":1}";
            const QByteArray bytes = QByteArray::fromStdString(text);
            EXPECT_EQ(repeatsIn(bytes), 1u);
            QJsonParseError error {};
            const QJsonObject object = ParseJsonText(bytes, &error).object();
            EXPECT_EQ(error.error, QJsonParseError::NoError);
            EXPECT_EQ(object.size(), members - 1);
            EXPECT_EQ(object.value("a"), QJsonValue(1));
            if (members == 17 && std::string(earlier) == "0")
                EXPECT_EQ(QJsonDocument::fromJson(bytes).object().value("a"), QJsonValue(0)) << "Qt alone";
        }
    }
}

// The spellings of one key: what Qt takes for one key is one to the reader too (else Qt would see the
// repeat and lose the earlier object), and where Qt's own comparison is no equivalence the reader's
// rule decides. Keys show as their UTF-16 units.
TEST(ParseJsonText, EverySpellingOfAKeyFollowsTheOneRule)
{
    struct Case {
        QByteArray text;
        const char* members;
    };
    const Case cases[] = {
        // An unpaired surrogate is U+FFFD against a key written without escapes (Qt: one key).
        {spelled(R"({"\ud800":{"first":[1]},"~":2})"), "FFFD=[2]"},
        {spelled(R"({"~":{"first":[1]},"\ud800":2})"), "D800=[2]"},
        {spelled(R"({"\udc00":{"first":[1]},"x":0,"~":2})"), "0078=[0] FFFD=[2]"},
        // ... and against one with escapes as well, though Qt holds these apart.
        {spelled(R"({"\ud800":[1],"\udbff":2})"), "DBFF=[2]"},
        {spelled(R"({"\udfff":[1],"\ufffd":2})"), "FFFD=[2]"},
        {spelled(R"({"\ud800":[],"\udbff":1,"\ud83d\u0041":{},"\ud83dA":2})"), "D83D.0041=[2] DBFF=[1]"},
        // A surrogate pair written as escapes is its character written out.
        {spelled(R"({"\ud83d\ude00":{"first":[1]},"😀":2})"), "D83D.DE00=[2]"},
        {spelled(R"({"😀":{"first":[1]},"\uD83D\uDE00":2})"), "D83D.DE00=[2]"},
        // A high surrogate before anything but a low one stands alone.
        {spelled(R"({"\ud83dA":{"first":[1]},"~A":2})"), "FFFD.0041=[2]"},
        {spelled(R"({"\ud83d\ud83d\ude00":[1],"~😀":2})"), "FFFD.D83D.DE00=[2]"},
        {spelled(R"({"\ud83d😀":[1],"~😀":2})"), "FFFD.D83D.DE00=[2]"},
        {spelled(R"({"\ud83d":[1],"\ud83d ":2,"\ud83d\u0020":3})"), "D83D=[[1]] D83D.0020=[3]"},
        // A backslash before a byte beyond ASCII is a character and an unpaired low surrogate to Qt.
        {"{\"\\\x80\":[1],\"\\ud7bf\\udf80\":2,\"\\\x81\":3}", "D7BF.DF81=[3]"},
        // Qt compares keys without escapes only up to a NUL, when their lengths agree.
        {spelled(R"({"a_b":{"first":[1]},"a_c":2})"), "0061.0000.0063=[2]"},
        {spelled(R"({"_a":[1],"_b":2})"), "0000.0062=[2]"},
        {spelled(R"({"a_b":[1],"a\u0000b":2})"), "0061.0000.0062=[2]"},
        {spelled(R"({"a\u0000b":[1],"a\u0000c":2})"), "0061.0000.0063=[2]"},
        {spelled(R"({"a_b":[1],"a_cd":2,"a_":3,"a":4,"":5})"),
         "=[5] 0061=[4] 0061.0000=[3] 0061.0000.0062=[[1]] 0061.0000.0063.0064=[2]"},
        // Distinct keys stay distinct.
        {spelled(R"({"\ud800":[1],"\ud800a":2,"\ud83d\ude00":3,"\ud83d\ude01":4})"), "D800=[[1]] D800.0061=[2] D83D.DE00=[3] D83D.DE01=[4]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QJsonParseError error {};
        const QJsonDocument document = ParseJsonText(c.text, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(membersOf(document.object()), c.members);
        // Qt keeps every member that the reader leaves (what is left holds no colon but theirs).
        QByteArray left(c.text);
        oslayer::BlankJsonMembers(left.data(), RepeatedJsonMembers(c.text.constData(), std::size_t(c.text.size())));
        EXPECT_EQ(document.object().size(), left.count(':'));
    }
}

// A repeat inside a repeat inside a repeat, a thousand deep: the ranges hold each other, and each
// byte is still blanked once.
TEST(ParseJsonText, RepeatsWithinRepeatsAreBlankedOnce)
{
    constexpr int kDepth = 1000;
    std::string text = "0";
    for (int level = 0; level < kDepth; ++level)
        text = "{\"a\":" + text + ",\"a\":1}";
    const QByteArray bytes = QByteArray::fromStdString(text);
    const auto repeats = RepeatedJsonMembers(bytes.constData(), std::size_t(bytes.size()));
    ASSERT_EQ(repeats.size(), std::size_t(kDepth));
    std::size_t listed = 0;
    for (const auto& range : repeats)
        listed += range.second - range.first;
    EXPECT_GT(listed, 100 * text.size());

    QByteArray blanked(bytes);
    const std::size_t written = oslayer::BlankJsonMembers(blanked.data(), repeats);
    EXPECT_EQ(written, repeats.back().second - repeats.back().first);
    EXPECT_EQ(blanked.toStdString(), "{" + std::string(text.size() - 7, ' ') + "\"a\":1}");
    EXPECT_EQ(compact(ParseJsonText(bytes)), R"({"a":1})");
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
