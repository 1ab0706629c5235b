#include "services/common/XmlUtil.h"

#include <gtest/gtest.h>

#include <limits>

namespace XmlUtil = Velmar::Util::XmlUtil;

namespace {

const char kDocument[] = R"(<root>
  <upper>TRUE</upper><mixed>True</mixed><one>1</one><yes>yes</yes><spaced> true</spaced>
  <num>42</num><word>abc</word><empty/><max>9223372036854775807</max><neg>-17</neg>
  <wide>99999999999</wide><intmax>2147483647</intmax>
  <nested>a<b>b<c>c</c></b>d</nested>
  <item>1</item><item>2</item>
  <group><item>g1</item><sub><item>deep</item></sub><item>g2</item><flag>true</flag></group>
  <when>2020-01-02 03:04:05</when><later>2021-06-07 08:09:10</later>
  <stamp at="2020-01-02 03:04:05" blank=""/>
</root>)";

class XmlUtilGetters : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(doc.setContent(QByteArray(kDocument), &error)) << error.toStdString();
        root = doc.documentElement();
        group = root.firstChildElement(QStringLiteral("group"));
    }

    QDomDocument doc;
    QDomElement root;
    QDomElement group;
};

TEST_F(XmlUtilGetters, BoolIsTrueOnlyForTrueInAnyCase)
{
    struct Case {
        const char* tag;
        bool defaultValue;
        bool expected;
    } cases[] = {
        {"upper", false, true}, {"mixed", false, true}, {"one", true, false},
        {"yes", true, false},   {"spaced", true, false}, {"empty", true, false},
        {"absent", true, true}, {"absent", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(XmlUtil::getBool(doc, QString::fromLatin1(c.tag), c.defaultValue), c.expected);
        EXPECT_EQ(XmlUtil::getBool(root, QString::fromLatin1(c.tag), c.defaultValue), c.expected);
    }
}

TEST_F(XmlUtilGetters, NumbersAreZeroWhenPresentButNotNumeric)
{
    struct Case {
        const char* tag;
        qint64 expected;
    } cases[] = {
        {"num", 42}, {"neg", -17}, {"word", 0}, {"empty", 0}, {"absent", -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const QString tag = QString::fromLatin1(c.tag);
        EXPECT_EQ(XmlUtil::getInt(doc, tag, -5), c.expected);
        EXPECT_EQ(XmlUtil::getInt(root, tag, -5), c.expected);
        EXPECT_EQ(XmlUtil::getLongLong(doc, tag, -5), c.expected);
        EXPECT_EQ(XmlUtil::getLongLong(root, tag, -5), c.expected);
    }
    EXPECT_EQ(XmlUtil::getLongLong(doc, QStringLiteral("max"), 0), std::numeric_limits<qint64>::max());
    EXPECT_EQ(XmlUtil::getLongLong(root, QStringLiteral("max"), 0), std::numeric_limits<qint64>::max());
    // Out of int range reads as not a number, never as a wrapped-around value.
    EXPECT_EQ(XmlUtil::getInt(root, QStringLiteral("max"), -5), 0);
    EXPECT_EQ(XmlUtil::getInt(doc, QStringLiteral("max"), -5), 0);
    EXPECT_EQ(XmlUtil::getInt(doc, QStringLiteral("wide"), -5), 0);
    EXPECT_EQ(XmlUtil::getInt(doc, QStringLiteral("intmax"), -5), std::numeric_limits<int>::max());
}

TEST_F(XmlUtilGetters, StringIsAllDescendantTextAndEmptyBeatsDefault)
{
    const QString fallback = QStringLiteral("fallback");
    EXPECT_EQ(XmlUtil::getString(doc, QStringLiteral("nested"), fallback), QStringLiteral("abcd"));
    EXPECT_EQ(XmlUtil::getString(doc, QStringLiteral("empty"), fallback), QString());
    EXPECT_EQ(XmlUtil::getString(doc, QStringLiteral("spaced"), fallback), QStringLiteral(" true"));
    EXPECT_EQ(XmlUtil::getString(doc, QStringLiteral("absent"), fallback), fallback);
    EXPECT_EQ(XmlUtil::getString(doc, QStringLiteral("Item"), fallback), fallback); // case matters
}

TEST_F(XmlUtilGetters, DocumentScopeSearchesEverywhereElementScopeOnlyChildren)
{
    const QString fallback = QStringLiteral("fallback");
    EXPECT_EQ(XmlUtil::getString(doc, QStringLiteral("item"), fallback), QStringLiteral("1"));
    EXPECT_EQ(XmlUtil::getString(group, QStringLiteral("item"), fallback), QStringLiteral("g1"));
    // <c> and <flag> are grandchildren of the root.
    EXPECT_EQ(XmlUtil::getString(doc, QStringLiteral("c"), fallback), QStringLiteral("c"));
    EXPECT_EQ(XmlUtil::getString(root, QStringLiteral("c"), fallback), fallback);
    EXPECT_TRUE(XmlUtil::getBool(doc, QStringLiteral("flag"), false));
    EXPECT_FALSE(XmlUtil::getBool(root, QStringLiteral("flag"), false));

    EXPECT_EQ(XmlUtil::getStringList(doc, QStringLiteral("item")),
              QStringList({"1", "2", "g1", "deep", "g2"}));
    EXPECT_EQ(XmlUtil::getStringList(root, QStringLiteral("item")), QStringList({"1", "2"}));
    EXPECT_EQ(XmlUtil::getStringList(group, QStringLiteral("item")), QStringList({"g1", "g2"}));
    EXPECT_TRUE(XmlUtil::getStringList(doc, QStringLiteral("absent")).isEmpty());
    EXPECT_TRUE(XmlUtil::getStringList(group, QStringLiteral("absent")).isEmpty());
}

TEST_F(XmlUtilGetters, DateTimeIsMarkedUtcWithoutShifting)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QDateTime fallback(QDate(1999, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime expected(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);

    for (const QDateTime& got : {XmlUtil::getDateTime(doc, QStringLiteral("when"), format, fallback),
                                 XmlUtil::getDateTime(root, QStringLiteral("when"), format, fallback),
                                 XmlUtil::getDateTimeFromAttribute(
                                     root.firstChildElement(QStringLiteral("stamp")),
                                     QStringLiteral("at"), format, fallback)}) {
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got.timeSpec(), Qt::UTC);
        EXPECT_EQ(got.time(), QTime(3, 4, 5));
    }

    // Present but not in the format: invalid, not the default.
    EXPECT_FALSE(XmlUtil::getDateTime(doc, QStringLiteral("word"), format, fallback).isValid());
    EXPECT_FALSE(XmlUtil::getDateTime(root, QStringLiteral("empty"), format, fallback).isValid());
    EXPECT_EQ(XmlUtil::getDateTime(doc, QStringLiteral("absent"), format, fallback), fallback);
    EXPECT_EQ(XmlUtil::getDateTime(group, QStringLiteral("when"), format, fallback), fallback);

    const QDomElement stamp = root.firstChildElement(QStringLiteral("stamp"));
    EXPECT_EQ(XmlUtil::getDateTimeFromAttribute(stamp, QStringLiteral("blank"), format, fallback), fallback);
    EXPECT_EQ(XmlUtil::getDateTimeFromAttribute(stamp, QStringLiteral("missing"), format, fallback), fallback);
}

TEST(XmlUtilWriters, AppendNewElementsAndReadBack)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("options"));
    doc.appendChild(root);

    XmlUtil::setString(root, QStringLiteral("option"), QStringLiteral("first <&>"));
    XmlUtil::setString(root, QStringLiteral("option"), QStringLiteral("second"));
    XmlUtil::setBool(root, QStringLiteral("flag"), true);
    XmlUtil::setInt(root, QStringLiteral("count"), -3);
    XmlUtil::setLongLong(root, QStringLiteral("big"), std::numeric_limits<qint64>::min());
    XmlUtil::setDateTime(root, QStringLiteral("when"),
                         QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC),
                         QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    XmlUtil::setStringList(root, QStringLiteral("none"), {});
    XmlUtil::setStringList(root, QStringLiteral("tag"), {"x", "", "z"});
    QDomElement child = XmlUtil::newElement(root, QStringLiteral("child"));
    XmlUtil::setBool(child, QStringLiteral("flag"), false);

    EXPECT_EQ(child.ownerDocument(), doc);
    EXPECT_EQ(root.lastChildElement(), child);
    EXPECT_EQ(doc.toString(-1),
              QStringLiteral("<options><option>first &lt;&amp;></option><option>second</option>"
                             "<flag>true</flag><count>-3</count><big>-9223372036854775808</big>"
                             "<when>2020-01-02 03:04:05</when><tag>x</tag><tag></tag><tag>z</tag>"
                             "<child><flag>false</flag></child></options>"));

    EXPECT_EQ(XmlUtil::getString(root, QStringLiteral("option"), {}), QStringLiteral("first <&>"));
    EXPECT_EQ(XmlUtil::getStringList(root, QStringLiteral("tag")), QStringList({"x", "", "z"}));
    EXPECT_TRUE(XmlUtil::getBool(doc, QStringLiteral("flag"), false));
    EXPECT_FALSE(XmlUtil::getBool(child, QStringLiteral("flag"), true));
    EXPECT_EQ(XmlUtil::getLongLong(root, QStringLiteral("big"), 0), std::numeric_limits<qint64>::min());
}

} // namespace

TEST(XmlUtilParse, RefusesDeepNestingAndRunawayEntities)
{
    using Velmar::Util::XmlUtil::kMaxDocumentDepth;
    using Velmar::Util::XmlUtil::parseDocument;
    auto nested = [](int depth) {
        return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
    };
    QDomDocument document;
    EXPECT_TRUE(parseDocument(document, nested(kMaxDocumentDepth)));
    EXPECT_EQ(document.documentElement().tagName(), QStringLiteral("a"));
    EXPECT_FALSE(parseDocument(document, nested(kMaxDocumentDepth + 1)));
    EXPECT_TRUE(document.isNull());
    // Deep enough to overflow a recursive tree builder.
    EXPECT_FALSE(parseDocument(document, nested(100000)));
    EXPECT_FALSE(parseDocument(document, "<a><b></a>"));
    EXPECT_FALSE(parseDocument(document, QByteArray()));
    QByteArray laughs = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxx\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY e" + QByteArray::number(i) + " \"" +
                  QByteArray("&e" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    laughs += "]><a>&e9;</a>";
    EXPECT_FALSE(parseDocument(document, laughs));
    // A small declared entity is still read.
    EXPECT_TRUE(parseDocument(document, "<!DOCTYPE a [<!ENTITY n \"name\">]><a>&n;</a>"));
    EXPECT_EQ(document.documentElement().text(), QStringLiteral("name"));
}
