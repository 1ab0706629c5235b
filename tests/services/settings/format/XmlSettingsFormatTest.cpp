// The "xml" settings format: what a file reads as, and what a store is written as.
#include "services/settings/XmlSettingsFormat.h"

#include "SettingsTestSupport.h"

#include "helpers/TestEnvironment.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <limits>

using Velmar::Services::readXmlSettingsFile;
using Velmar::Services::writeXmlSettingsFile;
using SettingsTest::xpath;

namespace {

QSettings::SettingsMap read(const QByteArray& content)
{
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap map;
    EXPECT_TRUE(readXmlSettingsFile(buffer, map));
    return map;
}

QByteArray write(const QSettings::SettingsMap& map)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writeXmlSettingsFile(buffer, map));
    return buffer.data();
}

QString writtenFile(const QSettings::SettingsMap& map)
{
    const QString path = QString::fromStdString(VelmarTest::makeTempDir()) + "/local.xml";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    writeXmlSettingsFile(file, map);
    return path;
}

TEST(XmlSettingsFormat, ReadsWhatTheFileHolds)
{
    struct Case {
        const char* name;
        QByteArray content;
        QSettings::SettingsMap expected;
    };
    const Case cases[] = {
        {"other root name, attributes in any order",
         R"(<Other><Setting value="true" type="1" key="LogDebug"/><X key="Name" type="10" value="a b"/></Other>)",
         {{"LogDebug", true}, {"Name", QStringLiteral("a b")}}},
        {"types 6 and 11 dropped",
         R"(<Settings><Setting key="D" type="6" value="1.5"/><Setting key="L" type="11" value="a"/><Setting key="K" type="2" value="3"/></Settings>)",
         {{"K", 3}}},
        {"Int that is no number",
         R"(<Settings><Setting key="I" type="2" value="abc"/></Settings>)", {{"I", 0}}},
        {"Bool in capitals",
         R"(<Settings><Setting key="B" type="1" value="TRUE"/></Settings>)", {{"B", false}}},
        {"the later of two equal keys",
         R"(<Settings><Setting key="K" type="10" value="first"/><Setting key="K" type="10" value="second"/></Settings>)",
         {{"K", QStringLiteral("second")}}},
        {"keys differing in case are two",
         R"(<Settings><Setting key="k" type="2" value="1"/><Setting key="K" type="2" value="2"/></Settings>)",
         {{"k", 1}, {"K", 2}}},
        {"no key, no type, text nodes",
         R"(<Settings>text<Setting type="2" value="1"/><Setting key="T" value="1"/><!-- c --></Settings>)", {}},
        {"empty String stays a value",
         R"(<Settings><Setting key="S" type="10" value=""/><Setting key="N" type="10"/></Settings>)",
         {{"S", QStringLiteral("")}, {"N", QStringLiteral("")}}},
        {"negative Int and the largest ULongLong",
         R"(<Settings><Setting key="I" type="2" value="-5"/><Setting key="U" type="5" value="18446744073709551615"/></Settings>)",
         {{"I", -5}, {"U", std::numeric_limits<qulonglong>::max()}}},
        {"empty file", "", {}},
        {"not XML", "this is <not xml", {}},
        {"cut off", R"(<Settings><Setting key="A" type="2" value="1"/><Setting)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSettings::SettingsMap map = read(c.content);
        EXPECT_EQ(map, c.expected);
        for (auto entry = map.begin(); entry != map.end(); ++entry) {
            EXPECT_EQ(entry.value().type(), c.expected.value(entry.key()).type()) << entry.key().toStdString();
            EXPECT_FALSE(entry.value().isNull()) << entry.key().toStdString();
        }
    }
}

TEST(XmlSettingsFormat, WritesOneElementPerValueInKeyOrder)
{
    if (!VelmarTest::haveProgram("xmllint"))
        GTEST_FAIL() << "xmllint is needed";
    const QString file = writtenFile({{"LogDebug", true},
                                      {"Int", -5},
                                      {"Big", std::numeric_limits<qulonglong>::max()},
                                      {"Name", QStringLiteral("Grüße <&> \"x\"")}});
    EXPECT_EQ(xpath(file, "count(/Settings/Setting)"), "4");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"LogDebug\"]/@type)"), "1");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"LogDebug\"]/@value)"), "true");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"Int\"]/@type)"), "2");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"Int\"]/@value)"), "-5");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"Big\"]/@type)"), "5");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"Big\"]/@value)"), "18446744073709551615");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"Name\"]/@type)"), "10");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"Name\"]/@value)"), "Grüße <&> \"x\"");
    // Ascending by key, case-sensitive: "Big" < "Int" < "LogDebug" < "Name".
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[1]/@key)"), "Big");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[4]/@key)"), "Name");
}

TEST(XmlSettingsFormat, WritesTheSameUtf8BytesInAnyLocale)
{
    const std::string empty = write({}).toStdString();
    EXPECT_EQ(empty, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings/>\n");
    // Attribute order is not part of the format (Qt's hash decides it).
    const std::string one = write({{"LogDebug", true}}).toStdString();
    EXPECT_EQ(one.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Setting ", 0), 0u) << one;
    const QByteArray text = write({{"Name", QStringLiteral("\u00e9\u4e2d")}});
    EXPECT_TRUE(text.contains("value=\"\xc3\xa9\xe4\xb8\xad\"")) << text.toStdString();
}

TEST(XmlSettingsFormat, WhatIsWrittenReadsBack)
{
    const QSettings::SettingsMap map = {{"B", false},
                                        {"I", -5},
                                        {"U", std::numeric_limits<qulonglong>::max()},
                                        {"S", QStringLiteral("line\nnext\t\"quoted\" & <tag>")},
                                        {"E", QStringLiteral("")}};
    const QSettings::SettingsMap back = read(write(map));
    EXPECT_EQ(back, map);
}

} // namespace
