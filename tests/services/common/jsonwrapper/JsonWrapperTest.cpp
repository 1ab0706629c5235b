// The JSON wrapper: every value as text, a depth-first search in ascending key order, and a
// failed parse that leaves nothing behind.

#include "services/common/JsonWrapper.h"

#include <gtest/gtest.h>

using Velmar::Services::JsonUtil::JsonWrapper;

TEST(JsonWrapperSearch, DepthFirstInAscendingKeyOrder)
{
    const struct {
        const char* text;
        const char* key;
        const char* expected; // null: not found
    } cases[] = {
        {"{\"id\":\"2\",\"a\":{\"id\":1}}", "id", "1"},
        {"{\"b\":{\"id\":1},\"a\":{\"id\":2}}", "id", "2"},
        // Array entries are keyed "0", "1", "10", "2", ...: element 10 comes before element 2.
        {"{\"arr\":[{},{},{\"x\":\"two\"},{},{},{},{},{},{},{},{\"x\":\"ten\"}]}", "x", "ten"},
        {"{\"n\":5,\"t\":true,\"f\":12.50,\"z\":null}", "f", "12.50"},
        {"{\"n\":5,\"t\":true,\"f\":12.50,\"z\":null}", "t", "true"},
        {"{\"n\":5,\"t\":true,\"f\":12.50,\"z\":null}", "z", "null"},
        {"{\"q\":\"say \\\"hi\\\" \\u00e9\"}", "q", "say \"hi\" \xC3\xA9"},
        {"{\"ID\":\"upper\"}", "id", nullptr},
        {"{\"a\":{\"b\":[]}}", "missing", nullptr},
    };
    for (const auto& c : cases) {
        JsonWrapper wrapper;
        ASSERT_TRUE(wrapper.parse(c.text)) << c.text;
        const QVariant found = wrapper.search(QString::fromLatin1(c.key));
        if (!c.expected) {
            EXPECT_FALSE(found.isValid()) << c.text;
            continue;
        }
        EXPECT_EQ(found.type(), QVariant::String) << c.text;
        EXPECT_EQ(found.toString(), QString::fromUtf8(c.expected)) << c.text;
    }
}

TEST(JsonWrapperSearch, ContainersComeBackAsMaps)
{
    JsonWrapper wrapper;
    ASSERT_TRUE(wrapper.parse("{\"list\":[\"a\",{\"k\":\"v\"}],\"empty\":[],\"obj\":{\"id\":\"in\"}}"));
    const QVariantMap list = wrapper.search("list").toMap();
    ASSERT_EQ(list.keys(), (QStringList{"0", "1"}));
    EXPECT_EQ(list.value("0").toString(), "a");
    EXPECT_EQ(list.value("1").toMap().value("k").toString(), "v");
    const QVariant empty = wrapper.search("empty");
    EXPECT_EQ(empty.type(), QVariant::Map);
    EXPECT_TRUE(empty.toMap().isEmpty());
    // A map is the result itself, not searched further.
    EXPECT_EQ(wrapper.search("obj").toMap().value("id").toString(), "in");

    const JsonWrapper copy = wrapper;
    EXPECT_EQ(JsonWrapper(copy).search("k").toString(), "v");
}

TEST(JsonWrapperParse, FailureGivesFalseAndAnEmptyMap)
{
    const char* const broken[] = {
        "{\"a\":\"1\",\"b\":",  // cut short after a member was read
        "{\"a\":\"1\" \"b\":2}", // missing comma
        "[1,2]",
        "",
        "{\"a\":\"\\",
    };
    for (const char* text : broken) {
        JsonWrapper wrapper;
        ASSERT_TRUE(wrapper.parse("{\"a\":\"old\"}"));
        EXPECT_FALSE(wrapper.parse(text)) << text;
        EXPECT_FALSE(wrapper.search("a").isValid()) << text;
    }
    JsonWrapper deep;
    EXPECT_FALSE(deep.parse(QByteArray("{\"a\":") + QByteArray(100000, '[')));
}

TEST(JsonWrapperParse, ASecondParseReplacesTheFirst)
{
    JsonWrapper wrapper;
    ASSERT_TRUE(wrapper.parse("{\"first\":\"1\"}"));
    {
        QByteArray second("{\"second\":\"2\"}");
        ASSERT_TRUE(wrapper.parse(second));
    }
    EXPECT_FALSE(wrapper.search("first").isValid());
    EXPECT_EQ(wrapper.search("second").toString(), "2");
}
