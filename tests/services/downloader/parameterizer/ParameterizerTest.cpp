#include "services/downloader/Parameterizer.h"

#include <gtest/gtest.h>

#include <utility>

using Velmar::Downloader::Parameterizer;

namespace {

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// The store as "key=value" texts (values decoded), in key order.
QStringList stored(const Parameterizer& p)
{
    QMap<QString, QString> all;
    p.GetAllParams(all);
    QStringList out;
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
        out << it.key() + QLatin1Char('=') + it.value();
    return out;
}

} // namespace

TEST(Parameterizer, WorkedExampleBothWays)
{
    Parameterizer p;
    EXPECT_TRUE(p.SetString(QStringLiteral("Title"), QStringLiteral("Two words"), true));
    EXPECT_TRUE(p.SetLong(QStringLiteral("count"), 12));
    EXPECT_TRUE(p.SetBool(QStringLiteral("ready"), true));
    QString line;
    EXPECT_TRUE(p.GetPackedParameterString(line, QString()));
    EXPECT_EQ(line, QStringLiteral("?count=12&ready=1&title=Two%20words"));
    EXPECT_EQ(p.GetString(QStringLiteral("title")), QStringLiteral("Two words"));

    Parameterizer read;
    const QString incoming = QStringLiteral("?colour=<tvdvalue:dark red:tvdvalue>&count=7");
    EXPECT_TRUE(read.Parse(incoming, true));
    EXPECT_EQ(read.GetString(QStringLiteral("colour")), QStringLiteral("dark red"));
    EXPECT_EQ(read.GetLong(QStringLiteral("count")), 7);
    read.GetPackedParameterString(line, QString());
    EXPECT_EQ(line, incoming);
}

TEST(Parameterizer, ReadingLines)
{
    struct Case {
        const char* text;
        bool lowerCase;
        bool result;
        QStringList store; // packed items, in order
    };
    const Case cases[] = {
        {"", true, true, {}},
        {"a=1", true, false, {}},
        {"?", true, true, {}},
        {"ignored?a=1", true, true, {"a=1"}},
        {"?a=&b=2", true, true, {"a=", "b=2"}},
        {"?a=1&a=2", true, true, {"a=2"}},
        {"?Key=V", true, true, {"key=V"}},
        {"?Key=V", false, true, {"Key=V"}},
        {"?a=50%25", true, true, {"a=50%"}},
        {"?=x&b=2", true, true, {"x&b=2"}},
        {"?a=1&b", true, true, {"a=1"}},
        {"?a=1&b=<tvdvalue:open", true, true, {"a=1", "b="}},
        // Cut at the first end marker; one character after it is skipped as the "&".
        {"?a=<tvdvalue:x:tvdvalue>y:tvdvalue>&b=2", true, true, {":tvdvalue>&b=2", "a=x"}},
        {"?a=<tvdvalue:=&=:tvdvalue>", true, true, {"a==&="}},
        {"?a=1&", true, true, {"a=1"}},
        {"?a=", true, true, {"a="}},
        {"?a=x?y=z", true, true, {"a=x?y=z"}},
        {"?b=1&a=2&C=3", false, true, {"C=3", "a=2", "b=1"}},
        {"?\xC3\x84" "B=1&c=2", true, true, {"c=2", "\xC3\xA4" "b=1"}},
    };
    for (const Case& c : cases) {
        Parameterizer p;
        EXPECT_EQ(p.Parse(q(c.text), c.lowerCase), c.result) << c.text;
        EXPECT_EQ(stored(p), c.store) << c.text;
    }

    Parameterizer adds;
    adds.Parse(QStringLiteral("?a=1"), true);
    adds.Parse(QStringLiteral("?b=2"), true);
    EXPECT_FALSE(adds.Parse(QStringLiteral("no mark"), true));
    EXPECT_EQ(stored(adds), (QStringList {QStringLiteral("a=1"), QStringLiteral("b=2")}));

    Parameterizer mixed;
    mixed.Parse(QStringLiteral("?Key=V"), false);
    EXPECT_TRUE(mixed.GetString(QStringLiteral("key")).isEmpty());
    QString value;
    EXPECT_TRUE(mixed.GetString(QStringLiteral("Key"), value, false));
    EXPECT_EQ(value, QStringLiteral("V"));
    EXPECT_EQ(Parameterizer(QStringLiteral("?a=50%25")).GetString(QStringLiteral("a")), QStringLiteral("50%"));
}

TEST(Parameterizer, ValuesRoundTripThroughALine)
{
    const QString awkward = q("a=b&c d%e <x> \\/?:@$+ \xc3\xa9\xe2\x82\xac ;'[]{}|^~#");
    Parameterizer p;
    p.SetString(QStringLiteral("text"), awkward, true);
    p.SetString(QStringLiteral("empty"), QString(), true);
    QString line;
    p.GetPackedParameterString(line, QString());
    EXPECT_FALSE(line.contains(QStringLiteral("<tvdvalue:"))) << "escaping leaves nothing to encase";
    Parameterizer back(line);
    EXPECT_EQ(back.GetString(QStringLiteral("text")), awkward);
    EXPECT_TRUE(back.IsParameterPresent(QStringLiteral("EMPTY")));
    qint32 number = 5;
    EXPECT_FALSE(back.GetLong(QStringLiteral("empty"), number));

    // A NUL inside a value is text like any other.
    Parameterizer nul(QStringLiteral("?v=a%00b"));
    EXPECT_EQ(nul.GetString(QStringLiteral("v")), QStringLiteral("a") + QChar(0) + QStringLiteral("b"));

    // Line breaks would cut the packed line in two.
    Parameterizer breaks;
    breaks.SetString(QStringLiteral("name"), QStringLiteral("two\r\nlines"), true);
    breaks.GetPackedParameterString(line, QString());
    EXPECT_EQ(line, QStringLiteral("?name=two%0d%0alines"));
    EXPECT_EQ(Parameterizer(line).GetString(QStringLiteral("name")), QStringLiteral("two\r\nlines"));
    // A value that begins with U+FEFF keeps it through the escape.
    const QString marked = QChar(0xFEFF) + QStringLiteral("\n");
    breaks.SetString(QStringLiteral("name"), marked, true);
    breaks.GetPackedParameterString(line, QString());
    EXPECT_EQ(Parameterizer(line).GetString(QStringLiteral("name")), marked);

    // A value that came in encased is encased again.
    Parameterizer encased(QStringLiteral("?v=<tvdvalue:a b:tvdvalue>"));
    encased.GetPackedParameterString(line, QStringLiteral("pre."));
    EXPECT_EQ(line, QStringLiteral("?pre.v=<tvdvalue:a b:tvdvalue>"));
    Parameterizer prefixed(line);
    EXPECT_TRUE(prefixed.IsParameterPresent(QStringLiteral("pre.v")));
}

TEST(Parameterizer, TypedValues)
{
    Parameterizer p;
    p.SetULong(QStringLiteral("ulong"), 4294967295u);
    p.Set64BitInt(QStringLiteral("big"), -9007199254740993LL);
    p.SetFloat(QStringLiteral("float"), 0.1f);
    p.SetFloat(QStringLiteral("huge"), 1.0e20f);
    int anchor = 0;
    p.SetVoid(QStringLiteral("pointer"), &anchor);
    p.SetPoint(QStringLiteral("point"), QPoint(-3, 4));
    p.SetRect(QStringLiteral("rect"), QRect(QPoint(1, 2), QPoint(30, 40)));
    p.SetColor(QStringLiteral("colour"), 255, 0, 7);
    p.SetString(QStringLiteral("word"), QStringLiteral("true"), true);
    p.SetString(QStringLiteral("padded"), QStringLiteral(" 42\r\n"), true);
    p.Parse(QStringLiteral("?badpoint=1,2,x&shortrect=1,2,3&wide=300,2,3,9"), true);

    EXPECT_EQ(p.GetString(QStringLiteral("float")), QStringLiteral("0.1"));
    EXPECT_EQ(p.GetString(QStringLiteral("huge")), QStringLiteral("1e+20"));
    EXPECT_EQ(p.GetULong(QStringLiteral("ulong")), 4294967295u);
    EXPECT_EQ(p.Get64BitInt(QStringLiteral("BIG")), -9007199254740993LL);
    EXPECT_FLOAT_EQ(p.GetFloat(QStringLiteral("float")), 0.1f);
    EXPECT_EQ(p.GetVoid(QStringLiteral("pointer")), &anchor);
    EXPECT_EQ(p.GetPoint(QStringLiteral("point")), QPoint(-3, 4));
    EXPECT_EQ(p.GetRect(QStringLiteral("rect")), QRect(QPoint(1, 2), QPoint(30, 40)));
    EXPECT_EQ(p.GetLong(QStringLiteral("padded")), 42);
    quint8 r = 1, g = 1, b = 1;
    EXPECT_TRUE(p.GetColor(QStringLiteral("colour"), r, g, b));
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 7);
    EXPECT_TRUE(p.GetColor(QStringLiteral("wide"), r, g, b));
    EXPECT_EQ(r, 300 & 0xFF);

    bool flag = true;
    EXPECT_FALSE(p.GetBool(QStringLiteral("word"), flag));
    EXPECT_TRUE(flag) << "GetBool writes only on success";
    EXPECT_FALSE(p.GetBool(QStringLiteral("word")));
    qint32 number = 5;
    EXPECT_FALSE(p.GetLong(QStringLiteral("word"), number));
    EXPECT_EQ(number, 0) << "a present, unreadable number is written as 0";
    number = 5;
    EXPECT_FALSE(p.GetLong(QStringLiteral("absent"), number));
    EXPECT_EQ(number, 5);
    quint32 unsignedNumber = 0;
    p.SetLong(QStringLiteral("negative"), -1);
    EXPECT_FALSE(p.GetULong(QStringLiteral("negative"), unsignedNumber));

    QPoint point(9, 9);
    EXPECT_FALSE(p.GetPoint(QStringLiteral("badpoint"), point));
    EXPECT_EQ(point, QPoint(9, 9));
    QRect rect(5, 5, 5, 5);
    EXPECT_FALSE(p.GetRect(QStringLiteral("shortrect"), rect));
    EXPECT_EQ(rect, QRect(5, 5, 5, 5));
    EXPECT_EQ(p.GetRect(QStringLiteral("shortrect")), QRect());
    EXPECT_EQ(p.GetPoint(QStringLiteral("absent")), QPoint());
}

TEST(Parameterizer, StoreOperations)
{
    Parameterizer p(QStringLiteral("?pref.a=1&pref.B=2&other=%3c"));
    p.SetString(QStringLiteral("Mixed"), QStringLiteral("x"), false);
    QMap<QString, QString> out {{QStringLiteral("stale"), QString()}};
    p.GetPreferencesStartingWith(QStringLiteral("PREF."), out);
    EXPECT_EQ(out.keys(), (QStringList {QStringLiteral("pref.a"), QStringLiteral("pref.b")}));
    p.GetAllParams(out);
    EXPECT_EQ(out.value(QStringLiteral("other")), QStringLiteral("<"));
    EXPECT_EQ(out.firstKey(), QStringLiteral("Mixed"));

    EXPECT_TRUE(p.UnsetString(QStringLiteral("Mixed"), false));
    EXPECT_FALSE(p.UnsetString(QStringLiteral("Mixed"), false));
    EXPECT_TRUE(p.Clear(QStringLiteral("OTHER")));
    EXPECT_FALSE(p.IsParameterPresent(QStringLiteral("other")));
    EXPECT_TRUE(Parameterizer::ValidateKey(QStringLiteral("a&b")));
    EXPECT_FALSE(Parameterizer::ValidateKey(QStringLiteral("a=b")));

    Parameterizer moved(std::move(p));
    EXPECT_TRUE(stored(p).isEmpty());
    EXPECT_EQ(stored(moved).size(), 2);
    p = moved;
    const Parameterizer& same = p;
    p = same; // assigned to itself
    EXPECT_EQ(stored(p), stored(moved));
    EXPECT_TRUE(moved.ClearAll());
    EXPECT_TRUE(stored(moved).isEmpty());
    EXPECT_EQ(stored(p).size(), 2);

    // A reader clears and parses line after line: nothing of an earlier line shows through, and a
    // value handed out earlier keeps its text.
    Parameterizer lines(QStringLiteral("?b=2&a=1&c=3&d=4"));
    const Parameterizer copy = lines;
    const QString handedOut = lines.GetString(QStringLiteral("a"));
    lines.ClearAll();
    EXPECT_TRUE(lines.Parse(QStringLiteral("?Z=9&a=x&y=<tvdvalue::tvdvalue>&w="), true));
    EXPECT_EQ(stored(lines), (QStringList {QStringLiteral("a=x"), QStringLiteral("w="), QStringLiteral("y="),
                                           QStringLiteral("z=9")}));
    EXPECT_FALSE(lines.GetString(QStringLiteral("y")).isNull());
    EXPECT_TRUE(lines.GetString(QStringLiteral("w")).isNull());
    EXPECT_EQ(handedOut, QStringLiteral("1"));
    EXPECT_EQ(stored(copy).size(), 4);
    EXPECT_TRUE(lines.Clear(QStringLiteral("a")));
    lines.SetString(QStringLiteral("B"), QStringLiteral("v"), true);
    const Parameterizer fewer = lines;
    EXPECT_EQ(stored(fewer), (QStringList {QStringLiteral("b=v"), QStringLiteral("w="), QStringLiteral("y="),
                                           QStringLiteral("z=9")}));

    Parameterizer dump(QStringLiteral("?k=a%26b%3c%25%5c"));
    EXPECT_EQ(dump.GetAllMappingsDebugString(),
              QStringLiteral("<table class='helpTable' ><tr><center><td><b>Help - Dump Parameterizer Mappings"
                             "</b></td></center></tr><tr><td>k</td><td>=</td><td>a&amp;b&lt;%%\\\\</td></tr></table>"));
}
