// Walking and building node documents: the same walk over XML and JSON, the cursor rules of each
// kind, and the exact JSON that the writer produces.

#include "services/config/JsonDocument.h"
#include "services/config/LPXWrapper.h"
#include "services/config/OnlineRecordIO.h"
#include "helpers/ThreadCpuTime.h"


#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Releaser {
    void operator()(INodeDocument* doc) const { doc->release(); }
};
using DocPtr = std::unique_ptr<INodeDocument, Releaser>;

DocPtr xmlDocument(const char* text)
{
    DocPtr doc(new LPXWrapper(QDomDocument(), QDomNode()));
    doc->parse(text);
    return doc;
}

DocPtr jsonDocument(const char* text)
{
    DocPtr doc(createJsonDocument());
    EXPECT_TRUE(doc->parse(text));
    return doc;
}

std::string str(const char* text)
{
    return text ? std::string(text) : std::string("<null>");
}

// One document, the same content in both kinds: a child with nested texts, a child with an
// attribute, a repeated child.
const char* const kXml = "<root>"
                         "<a><b>x\ny</b><c>see</c></a>"
                         "<s id=\"7\">sv</s>"
                         "<o><k>1</k></o><o><k>2</k></o>"
                         "</root>";
const char* const kJson = "{\"a\":{\"b\":\"x\\ny\",\"c\":\"see\"},"
                          "\"s\":{\"id\":\"7\"},"
                          "\"o\":{\"k\":\"1\"},\"o\":{\"k\":\"2\"}}";

// The walk of the record readers: enter, read, leave, also after a failed enter.
std::string walk(INodeDocument* doc)
{
    std::string log;
    auto step = [&log](bool result) { log += result ? '1' : '0'; };
    auto text = [&log](const char* value) { log += "<" + str(value) + ">"; };
    step(doc->enterChild("a"));
    step(doc->enterChild("b"));
    text(doc->nodeText());
    step(doc->leave());
    step(doc->enterChild("missing"));
    step(doc->leave());
    step(doc->enterChild("c"));
    text(doc->nodeText());
    step(doc->leave());
    step(doc->leave());
    log += '|';
    step(doc->enterChild("s"));
    step(doc->hasAttribute("id"));
    text(doc->lastAttributeValue());
    text(doc->attribute("nope"));
    step(doc->hasAttribute("nope"));
    step(doc->leave());
    log += '|';
    step(doc->enterChild("o"));
    do {
        step(doc->enterChild("k"));
        text(doc->nodeText());
        doc->leave();
    } while (doc->nextSiblingNamed("o"));
    doc->leave();
    log += '|';
    step(doc->enterChild("a"));
    text(doc->nodeName());
    return log;
}

} // namespace

TEST(NodeDocumentWalk, XmlAndJsonWalkAlike)
{
    const std::string expected = "11<x\ny>1011<see>11|11<7><>01|11<1>1<2>|1<a>";
    EXPECT_EQ(walk(xmlDocument(kXml).get()), expected);
    EXPECT_EQ(walk(jsonDocument(kJson).get()), expected);
}

TEST(JsonDocumentWalk, LeaveReturnsToWhereTheReaderStood)
{
    auto doc = jsonDocument("{\"a\":{\"b\":\"x\\ny\"},\"s\":\"scalar\",\"z\":{\"q\":\"1\"}}");
    ASSERT_TRUE(doc->enterChild("a"));
    ASSERT_TRUE(doc->enterChild("b"));
    EXPECT_EQ(str(doc->nodeText()), "x\ny");
    EXPECT_TRUE(doc->leave());
    EXPECT_EQ(str(doc->nodeName()), "a");
    EXPECT_TRUE(doc->leave());

    // Below a scalar there is nothing to enter, and the leave still comes back to it.
    ASSERT_TRUE(doc->enterChild("s"));
    EXPECT_FALSE(doc->enterChild("q"));
    doc->leave();
    EXPECT_EQ(str(doc->nodeName()), "s");
    EXPECT_EQ(str(doc->nodeText()), "scalar");
    doc->leave();
    ASSERT_TRUE(doc->enterChild("z"));
    EXPECT_TRUE(doc->enterChild("q"));
}

TEST(JsonDocumentWalk, ArraysAndElements)
{
    auto doc = jsonDocument("{\"o\":{\"url\":[\"u1\",\"u2\"],\"other\":[1]}}");
    ASSERT_TRUE(doc->enterChild("o"));
    EXPECT_TRUE(doc->enterArray("url"));
    EXPECT_EQ(str(doc->nodeName()), "url");
    EXPECT_EQ(str(doc->nodeText()), "");
    ASSERT_TRUE(doc->firstElement());
    EXPECT_EQ(str(doc->nodeText()), "u1");
    ASSERT_TRUE(doc->nextElement());
    EXPECT_EQ(str(doc->nodeText()), "u2");
    EXPECT_FALSE(doc->nextElement());
    EXPECT_FALSE(doc->setText("changed")); // no element selected
    EXPECT_TRUE(doc->leaveArray());
    EXPECT_TRUE(doc->leave());
    EXPECT_EQ(str(doc->nodeName()), "o");

    // No such array: it answers true and has stepped back, even when the last member it tried
    // is another array.
    EXPECT_TRUE(doc->enterArray("missing"));
    EXPECT_EQ(str(doc->nodeName()), "o");
    EXPECT_EQ(doc->serialize(), QByteArray("{\"o\":{\"url\":[\"u1\",\"u2\"],\"other\":[1]}}"));
}

TEST(JsonDocumentWalk, AttributesAreTheScalarMembers)
{
    auto doc = jsonDocument("{\"a\":\"1\",\"o\":{\"in\":{}},\"b\":2,\"arr\":[],\"c\":null}");
    std::string seen;
    for (bool on = doc->firstAttribute(); on; on = doc->nextAttribute())
        seen += str(doc->attributeName()) + "=" + str(doc->lastAttributeValue()) + ";";
    EXPECT_EQ(seen, "a=1;b=2;c=null;");
    EXPECT_FALSE(doc->hasAttribute("o"));
    EXPECT_EQ(str(doc->attribute("b")), "2");
    EXPECT_EQ(str(doc->attribute("zz")), "");
    EXPECT_EQ(str(doc->attributeName()), "");

    ASSERT_TRUE(doc->enterFirstChild());
    EXPECT_EQ(str(doc->nodeName()), "o");
    EXPECT_EQ(str(doc->nodeText()), "{\"in\":{}}");
    EXPECT_FALSE(doc->nextSiblingNamed("o"));
    EXPECT_EQ(str(doc->nodeName()), "");
}

TEST(JsonDocumentBuild, WritesCompactJson)
{
    DocPtr doc(createJsonDocument());
    ASSERT_TRUE(doc->setAttribute("k", "v"));
    EXPECT_EQ(doc->serialize(), QByteArray("{\"k\":\"v\"}"));

    ASSERT_TRUE(doc->addChildWithText("t", "line\none \"q\""));
    EXPECT_EQ(str(doc->nodeText()), "line\none \"q\"");
    doc->leave();
    ASSERT_TRUE(doc->addObject("obj"));
    ASSERT_TRUE(doc->setAttribute("x", "1"));
    doc->leave();
    EXPECT_EQ(doc->serialize(),
              QByteArray("{\"k\":\"v\",\"t\":\"line\\none \\\"q\\\"\",\"obj\":{\"x\":\"1\"}}"));
}

TEST(JsonDocumentBuild, WritingIntoAParsedDocumentKeepsItsMembers)
{
    auto doc = jsonDocument("{ \"parsed\" : { \"deep\" : \"yes\" } }");
    ASSERT_TRUE(doc->setAttribute("added", "1"));
    ASSERT_TRUE(doc->enterChild("parsed"));
    EXPECT_EQ(str(doc->attribute("deep")), "yes");
    EXPECT_EQ(doc->serialize(), QByteArray("{\"parsed\":{\"deep\":\"yes\"},\"added\":\"1\"}"));
}

TEST(JsonDocumentBuild, RemoveChildrenEmptiesTheLevel)
{
    auto doc = jsonDocument("{\"a\":{\"b\":\"1\",\"c\":\"2\"},\"d\":\"3\"}");
    EXPECT_FALSE(doc->removeChildren()); // nothing entered
    ASSERT_TRUE(doc->enterChild("a"));
    ASSERT_TRUE(doc->enterChild("b"));
    EXPECT_TRUE(doc->removeChildren());
    EXPECT_EQ(str(doc->nodeText()), "");
    EXPECT_EQ(doc->serialize(), QByteArray("{\"a\":{},\"d\":\"3\"}"));
}

TEST(JsonDocumentParse, RefusesBrokenText)
{
    DocPtr doc(createJsonDocument());
    EXPECT_FALSE(doc->parse("{\"a\":"));
    EXPECT_FALSE(doc->parse(nullptr));
    EXPECT_FALSE(doc->enterChild("a"));
    EXPECT_FALSE(doc->parse(("{\"a\":" + std::string(100000, '[')).c_str()));
}

TEST(MtxTransaction, WritesTheExactRequest)
{
    MtxTransactionT record;
    record.type = "purchase";
    record.gameId = "game-1";
    record.locale = "de_DE";
    record.personaId = "1001";
    record.currency = "EUR";
    record.amount = -250;
    record.marketplaceAccountId = 18446744073709551615ULL;
    record.ipAddress = "127.0.0.1";
    record.items = {{"Velmar.OFR.1"}, {QString::fromUtf8("Offer \"\xC3\xA9\"")}};
    DocPtr doc(createJsonDocument());
    ASSERT_TRUE(writeMtxTransaction(doc.get(), record));
    EXPECT_EQ(doc->serialize().toStdString(),
              std::string("{\"type\":\"purchase\",\"gameId\":\"game-1\",\"locale\":\"de_DE\","
                         "\"personaId\":\"1001\",\"currency\":\"EUR\",\"item.amount\":\"-250\","
                         "\"marketplaceAccountId\":\"18446744073709551615\","
                         "\"ipAddress\":\"127.0.0.1\",\"items\":[{\"offerId\":\"Velmar.OFR.1\"},"
                         "{\"offerId\":\"Offer \\\"\xC3\xA9\\\"\"}]}"));

    DocPtr empty(createJsonDocument());
    ASSERT_TRUE(writeMtxTransaction(empty.get(), MtxTransactionT()));
    EXPECT_EQ(empty->serialize().toStdString(),
              std::string("{\"type\":\"\",\"gameId\":\"\",\"locale\":\"\",\"personaId\":\"\","
                         "\"currency\":\"\",\"item.amount\":\"0\",\"marketplaceAccountId\":\"0\","
                         "\"ipAddress\":\"\",\"items\":[]}"));
    EXPECT_FALSE(writeMtxTransaction(nullptr, record));
}

TEST(LPXWrapperWalk, CursorRules)
{
    auto doc = xmlDocument("<root><a/><b>text</b></root>");
    ASSERT_TRUE(doc->enterChild("b"));
    doc->leave();
    ASSERT_TRUE(doc->enterChild("a"));
    EXPECT_EQ(str(doc->nodeName()), "a");
    EXPECT_EQ(str(doc->nodeText()), "");
    EXPECT_EQ(str(doc->attribute("missing")), "");
    EXPECT_EQ(doc->attributeName(), nullptr);
    EXPECT_FALSE(doc->enterChild("nothing"));
    EXPECT_EQ(doc->nodeName(), nullptr);
    EXPECT_EQ(doc->nodeText(), nullptr);
    EXPECT_TRUE(doc->nextSiblingNamed("root")); // from no node: back to the root
    EXPECT_EQ(str(doc->nodeName()), "root");

    for (auto fn : {&INodeDocument::firstAttribute, &INodeDocument::nextAttribute,
                    &INodeDocument::firstElement, &INodeDocument::nextElement,
                    &INodeDocument::leaveArray, &INodeDocument::reservedQuery})
        EXPECT_FALSE((doc.get()->*fn)());
    EXPECT_FALSE(doc->enterArray("a"));
}

TEST(LPXWrapperBuild, AddChildWithTextLeavesTheChildCurrent)
{
    auto doc = xmlDocument("<root/>");
    ASSERT_TRUE(doc->addChildWithText("k", "v & \xC3\xA9"));
    EXPECT_EQ(str(doc->nodeName()), "k");
    EXPECT_EQ(str(doc->nodeText()), "v & \xC3\xA9");
    ASSERT_TRUE(doc->setAttribute("n", "1"));
    doc->leave();
    EXPECT_EQ(doc->serialize(), QByteArray(" <k n=\"1\">v &amp; \xC3\xA9</k>\n"));
    ASSERT_TRUE(doc->removeChildren());
    doc->reset();
    doc->leave(); // no previous node: no current node either
    EXPECT_EQ(doc->serialize(), QByteArray("<root/>"));
}

TEST(LPXWrapperParse, RefusesBrokenAndOverdeepXml)
{
    auto broken = xmlDocument("<root><a></root>");
    EXPECT_FALSE(broken->reset());
    EXPECT_EQ(broken->nodeName(), nullptr);

    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    DocPtr doc(new LPXWrapper(QDomDocument(), QDomNode()));
    EXPECT_FALSE(doc->parse(deep.c_str()));

    std::string allowed;
    for (int i = 0; i < LPXWrapper::kMaxDepth; ++i)
        allowed += "<a>";
    for (int i = 0; i < LPXWrapper::kMaxDepth; ++i)
        allowed += "</a>";
    EXPECT_TRUE(doc->parse(allowed.c_str()));
}

// The depth check must see the whole text. An undeclared prefix stops a namespace-aware reader at
// the root, after which the DOM's parser once recursed through every level and ran out of stack;
// a text that the check cannot read to its end is refused instead.
TEST(LPXWrapperParse, DepthCheckReadsPastWhatStopsANamespaceAwareReader)
{
    const std::string deep = [] {
        std::string s = "<p:r>";
        for (int i = 0; i < 100000; ++i)
            s += "<a>";
        for (int i = 0; i < 100000; ++i)
            s += "</a>";
        return s + "</p:r>";
    }();
    const struct {
        std::string text;
        bool loads;
    } cases[] = {
        {deep, false},
        {"<p:r><p:a>x</p:a><b q:c=\"1\"/></p:r>", true}, // prefixes without declarations still load
        {"<r><a>1</a></r><r/>", false},
        {"<r><a>1</a></r>", true},
    };
    for (const auto& c : cases) {
        DocPtr doc(new LPXWrapper(QDomDocument(), QDomNode()));
        EXPECT_EQ(doc->parse(c.text.c_str()), c.loads) << c.text.substr(0, 40);
    }
    auto prefixed = xmlDocument("<p:r><p:a>x</p:a></p:r>");
    EXPECT_EQ(str(prefixed->nodeName()), "p:r");
    EXPECT_TRUE(prefixed->enterChild("p:a"));
    EXPECT_EQ(str(prefixed->nodeText()), "x");
}

// The documents need no document type: one is refused where it stands, before any entity it
// declares is used, whatever it holds; the predefined entities and character references stay.
TEST(LPXWrapperParse, RefusesDocumentTypeDeclarations)
{
    const std::string manyUses = [] {
        std::string s = "<!DOCTYPE r [<!ENTITY e \"" + std::string(4000, 'a') + "\">]><r>";
        for (int i = 0; i < 50000; ++i)
            s += "&e;";
        return s + "</r>";
    }();
    const struct {
        std::string text;
        bool loads;
    } cases[] = {
        {manyUses, false},
        {"<!DOCTYPE r><r>x</r>", false},
        {"<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file:///etc/hostname\"><r>x</r>", false},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>", false},
        {"<!DOCTYPE r [<!ENTITY % p \"<!ENTITY y 'yy'>\"> %p;]><r>&y;</r>", false},
        {"<r>&amp;&lt;&#233;</r>", true},
        {"<r>&e;</r>", false}, // an undeclared entity is an error as before
    };
    const VelmarTest::ThreadCpuTimer cpu;
    for (const auto& c : cases) {
        DocPtr doc(new LPXWrapper(QDomDocument(), QDomNode()));
        EXPECT_EQ(doc->parse(c.text.c_str()), c.loads) << c.text.substr(0, 60);
    }
    // Expanded, the first text alone is 200 million characters.
    EXPECT_LT(cpu.elapsed(), std::chrono::seconds(2));
    auto plain = xmlDocument("<r>&amp;&lt;&#233;</r>");
    EXPECT_EQ(str(plain->nodeText()), "&<\xC3\xA9");
}
