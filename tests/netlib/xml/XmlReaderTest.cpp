#include "netlib/XmlReader.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(VELMAR_FIXTURES) + "/netlib/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text(const char* position, const char* defaultText = "<default>", std::int32_t size = 256)
{
    std::vector<char> out(static_cast<std::size_t>(size));
    const std::int32_t length = XmlReaderGetText(position, out.data(), size, defaultText);
    if (length < 0)
        return "<-1>";
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(out.data()));
    return out.data();
}

std::string attribute(const char* position, const char* name)
{
    char out[64];
    const std::int32_t length = XmlReaderGetAttribute(position, name, out, sizeof out, "<default>");
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(out));
    return out;
}

const char* const kDocument = R"(<?xml version="1.0"?><root><a>1</a><URLBase>u</URLBase></root>)";

} // namespace

TEST(XmlReader, FindAlongDottedPaths)
{
    // `at` and `expected` are marker texts whose first place in the document is the position;
    // null expected: not found; null at: the document's start.
    struct Case {
        const char* document;
        const char* at;
        const char* path;
        const char* expected;
    } cases[] = {
        { kDocument, nullptr, "root.URLBase", "<URLBase>" },
        { kDocument, nullptr, "root.URLBase.x", nullptr },
        { kDocument, nullptr, "root.b", nullptr },
        { kDocument, nullptr, "root", "<root>" },
        { kDocument, nullptr, "root.", "<a>" },
        { kDocument, nullptr, "root.a.", "1</a>" },
        { kDocument, nullptr, "ro", nullptr },
        { kDocument, "<root>", ".URLBase", "<URLBase>" },
        { kDocument, "<root>", ".root", nullptr }, // the element's own tag is not a candidate
        { kDocument, "<root>", "root.a", "<a>" },
        { kDocument, nullptr, "", nullptr },
        { "<device><x/></device>", nullptr, "dev", nullptr },
        { "<dev/><device/>", nullptr, "device", "<device/>" },
        { "<a/><a><b/></a>", nullptr, "a.b", "<b/>" }, // an empty element is not entered
        { "<a><c/></a><a><b/></a>", nullptr, "a.b", nullptr }, // the first match is entered, no going back
        { "<!-- <x> --><!DOCTYPE r [<!ENTITY e 'v'>]><?p <x>?><x/>", nullptr, "x", "<x/>" },
        { "<r><![CDATA[<x/>]]><x>1</x></r>", nullptr, "r.x", "<x>1" },
        { "<s:Envelope><s:Body><u:Fault/></s:Body></s:Envelope>", nullptr, "%*:Envelope.%*:Body.%*:Fault", "<u:Fault/>" },
        { "<SOAP-ENV:Envelope><SOAP-ENV:Body><Fault/></SOAP-ENV:Body></SOAP-ENV:Envelope>", nullptr,
          "%*:Envelope.%*:Body.Fault", "<Fault/>" },
        { "<Envelope/>", nullptr, "%*:Envelope", nullptr },
        { "<a:b:c/>", nullptr, "%*:c", nullptr },  // up to and including the first ":" only
        { "<a:b:c/>", nullptr, "%*:b:c", "<a:b:c/>" },
        { "<r></r><x/>", "<r>", ".x", nullptr }, // the end of the enclosing element ends the search
    };
    for (const Case& c : cases) {
        const char* position = c.at ? std::strstr(c.document, c.at) : c.document;
        ASSERT_NE(position, nullptr);
        const char* expected = c.expected ? std::strstr(c.document, c.expected) : nullptr;
        EXPECT_EQ(XmlReaderFind(position, c.path), expected) << c.document << " / " << c.path;
    }
    EXPECT_EQ(XmlReaderFind(nullptr, "root"), nullptr);
    EXPECT_EQ(XmlReaderFind(kDocument, nullptr), nullptr);
    EXPECT_EQ(XmlReaderFind("", "root"), nullptr);
}

TEST(XmlReader, TextIntegersAndAddresses)
{
    struct TextCase {
        const char* element;
        const char* expected;
    } texts[] = {
        { "<a> x &amp; y </a>", "x & y" },
        { "<a><![CDATA[<b>]]></a>", "<b>" },
        { "<a/>", "<default>" },
        { "<a x='1'/>", "<default>" },
        { "<a>&#65;&#x41;&#x20;B</a>", "AA B" },
        { "<a>&nbsp;</a>", "~nbsp;" },
        { "<a>&lt;&gt;&quot;&apos;&amp</a>", "<>\"'&" },
        { "<a>&#99999999999999999999;x</a>", "~#99999999999999999999;x" }, // no overflow: out of range
        { "<a>&#x110000;</a>", "~#x110000;" },
        { "<a>&#;</a>", "~#;" },
        { "<a>text<b>inner</b></a>", "text" },
        { "<a></a>", "" },
        { "<a>unterminated", "unterminated" },
        { "<a", "" },
        { "a>text</a>", "<default>" },
    };
    for (const TextCase& c : texts)
        EXPECT_EQ(text(c.element), c.expected) << c.element;
    EXPECT_EQ(text("<a/>", nullptr), "<-1>");
    EXPECT_EQ(text(nullptr), "<default>");
    EXPECT_EQ(text("<a>abcdef</a>", "", 4), "abc");
    EXPECT_EQ(text("<a/>", "longdefault", 5), "long");
    char out[4];
    EXPECT_EQ(XmlReaderGetText("<a>x</a>", nullptr, 4, ""), -1);
    EXPECT_EQ(XmlReaderGetText("<a>x</a>", out, 0, ""), -1);

    struct IntegerCase {
        const char* element;
        std::int64_t expected;
    } integers[] = {
        { "<n>-42</n>", -42 },
        { "<n> +7 </n>", 7 },
        { "<n>+-3</n>", -3 },
        { "<n>abc</n>", 0 },
        { "<n/>", 99 },
        { "<n>9223372036854775807</n>", INT64_MAX },
        { "<n>99999999999999999999999</n>", INT64_MAX }, // saturates, no overflow
        { "<n>-99999999999999999999999</n>", -INT64_MAX },
        { "n>5</n>", 99 },
    };
    for (const IntegerCase& c : integers)
        EXPECT_EQ(XmlReaderGetInteger64(c.element, 99), c.expected) << c.element;
    EXPECT_EQ(XmlReaderGetInteger("<n>4294967297</n>", 5), 1); // the low 32 bits
    EXPECT_EQ(XmlReaderGetInteger("<n/>", -5), -5);

    struct AddressCase {
        const char* element;
        std::uint32_t expected;
    } addresses[] = {
        { "<ip>192.168.0.1</ip>", 0xC0A80001u },
        { "<ip> 10.0.0.255 </ip>", 0x0A0000FFu },
        { "<ip>1.2.3</ip>", 7 },
        { "<ip>1.2.3.4.5</ip>", 7 },
        { "<ip>300.1.1.1</ip>", 7 },
        { "<ip>1.2.3.99999999999</ip>", 7 },
        { "<ip>1..3.4</ip>", 7 },
        { "<ip>a.b.c.d</ip>", 7 },
        { "<ip/>", 7 },
        { "<ip>255.255.255.255</ip>", 0xFFFFFFFFu },
    };
    for (const AddressCase& c : addresses)
        EXPECT_EQ(XmlReaderGetAddress(c.element, 7), c.expected) << c.element;
}

TEST(XmlReader, Attributes)
{
    const char* list = R"(<certificatelist enc="base64" count='2' other = "a &lt; b" enc2="no" bare=x&amp;y>)";
    EXPECT_EQ(attribute(list, "enc"), "base64");
    EXPECT_EQ(attribute(list, "count"), "2");
    EXPECT_EQ(attribute(list, "bare"), "x&y"); // unquoted: up to ">"
    EXPECT_EQ(attribute(list, "other"), "a < b");
    EXPECT_EQ(attribute(list, "en"), "<default>");
    EXPECT_EQ(attribute(list, "absent"), "<default>");
    EXPECT_EQ(attribute("<certificatelist>", "enc"), "<default>");
    EXPECT_EQ(attribute("<a x=\"1\"/>", "x"), "1");
    EXPECT_EQ(attribute("<a flag x=\"1\">", "x"), "<default>"); // no "=": the attribute list ends there
    EXPECT_EQ(attribute("<a x=\"unterminated", "x"), "unterminated");
    EXPECT_EQ(attribute("text", "x"), "<default>");
    EXPECT_STREQ(XmlReaderFindAttribute(list, "count"), "'2' other = \"a &lt; b\" enc2=\"no\" bare=x&amp;y>");
    EXPECT_EQ(XmlReaderFindAttribute(list, "nothing"), nullptr);
    char out[4];
    EXPECT_EQ(XmlReaderGetAttribute(list, "absent", out, sizeof out, nullptr), -1);
    EXPECT_EQ(XmlReaderGetAttribute(list, "enc", out, sizeof out, nullptr), 3);
    EXPECT_STREQ(out, "bas");
}

TEST(XmlReader, NextAndSkip)
{
    const char* list = "<l><s>1</s><x/><s>2</s><s a='1'>3</s></l><s>outside</s>";
    const char* first = XmlReaderFind(list, "l.s");
    ASSERT_NE(first, nullptr);
    const char* second = XmlReaderNext(first);
    EXPECT_EQ(second, std::strstr(list, "<s>2"));
    const char* third = XmlReaderNext(second);
    EXPECT_EQ(third, std::strstr(list, "<s a=")) << "the name runs to a blank or '>'";
    EXPECT_EQ(XmlReaderNext(third), nullptr) << "the end of the enclosing element";
    EXPECT_EQ(XmlReaderNext(nullptr), nullptr);
    EXPECT_EQ(XmlReaderNext("<s>1</s>"), nullptr);
    const char* withComments = "<s>1</s> <!-- <s> --> <?p <s>?> <s/> <s>2</s>";
    EXPECT_EQ(XmlReaderNext(withComments), std::strstr(withComments, "<s/>") + 5) << "'s/' is another name";

    struct SkipCase {
        const char* text;
        const char* rest; // null: the text ends
        std::int32_t complete;
    } skips[] = {
        { "<a>1</a>  <b/>", "<b/>", 1 },
        { "<a><b/><c>x</c></a>z", "z", 1 },
        { "<a x='/>'>z</a>y", "'>z</a>y", 1 }, // the walk does not know quotes: "/>" closes
        { "<a/>  <b/>", "<b/>", 1 },
        { "<a><![CDATA[</a>]]></a>z", "z", 1 },
        { "<a><!-- </a> --></a>z", "z", 1 },
        { "<a><?p </a> ?></a>z", "z", 1 },
        { "<?xml?> <a/>", "<a/>", 1 },
        { "<!DOCTYPE x [<!ELEMENT a ANY>]> <a/>", "<a/>", 1 },
        { "<a>1</a>", nullptr, 1 },
        { "<a>", nullptr, 1 },
        { "<a><b>", nullptr, 0 },
        { "<a>1", nullptr, 0 },
        { "<a", nullptr, 0 },
        { "<!-- open", nullptr, 0 },
        { "x<a/>", nullptr, 0 },
    };
    for (const SkipCase& c : skips) {
        std::int32_t complete = -1;
        const char* rest = XmlReaderSkipElement(c.text, &complete);
        if (c.rest)
            EXPECT_STREQ(rest, c.rest) << c.text;
        else
            EXPECT_EQ(rest, nullptr) << c.text;
        EXPECT_EQ(complete, c.complete) << c.text;
        EXPECT_EQ(XmlReaderSkip(c.text), rest);
    }
    EXPECT_EQ(XmlReaderSkipElement(nullptr, nullptr), nullptr);
}

namespace {

struct FixtureCase {
    const char* file;
    const char* path;
};

const FixtureCase kFixturePaths[] = {
    { "upnp-description.xml", "root.URLBase" },
    { "upnp-description.xml", "root.specVersion.minor" },
    { "upnp-description.xml", "root.device.friendlyName" },
    { "upnp-description.xml", "root.device.manufacturer" },
    { "upnp-description.xml", "root.device.deviceList.device.deviceList.device.serviceList.service.controlURL" },
    { "upnp-description.xml", "root.device.deviceList.device.deviceList.device.serviceList.service.serviceType" },
    { "soap-fault.xml", "%*:Envelope.%*:Body.%*:Fault.faultstring" },
    { "soap-fault.xml", "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError.errorCode" },
    { "soap-fault.xml", "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError.errorDescription" },
    { "soap-env-reply.xml", "%*:Envelope.%*:Body.%*:GetExternalIPAddressResponse.NewExternalIPAddress" },
    { "certificate-list.xml", "certificatelist.certificate.name" },
    { "certificate-list.xml", "certificatelist.certificate.data" },
};

// The same walk in XPath: the first element of each name, by local name.
std::string xpathOf(const std::string& path)
{
    std::string xpath;
    std::stringstream segments(path);
    std::string segment;
    while (std::getline(segments, segment, '.')) {
        if (segment.rfind("%*", 0) == 0)
            segment = segment.substr(segment.find(segment[2], 2) + 1);
        xpath += "/*[local-name()='" + segment + "'][1]";
    }
    return xpath;
}

std::string trimmed(const std::string& s)
{
    const std::size_t begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

} // namespace

TEST(XmlReaderFixtures, TextEqualsXmllint)
{
    if (!VelmarTest::haveProgram("xmllint"))
        GTEST_SKIP() << "xmllint is not installed";
    for (const FixtureCase& c : kFixturePaths) {
        const std::string document = fixture(c.file);
        ASSERT_FALSE(document.empty()) << c.file;
        const char* element = XmlReaderFind(document.c_str(), c.path);
        ASSERT_NE(element, nullptr) << c.path;
        int status = -1;
        const std::string expected = VelmarTest::runShell("xmllint --xpath \"string(" + xpathOf(c.path) + ")\" '"
                                                              + std::string(VELMAR_FIXTURES) + "/netlib/" + c.file + "'",
                                                          &status);
        ASSERT_EQ(status, 0) << c.path;
        EXPECT_EQ(text(element, "<absent>", 1024), trimmed(expected)) << c.path;
    }

    const std::string list = fixture("certificate-list.xml");
    const char* root = XmlReaderFind(list.c_str(), "certificatelist");
    EXPECT_EQ(attribute(root, "enc"), "base64");
    const char* second = XmlReaderNext(XmlReaderFind(list.c_str(), "certificatelist.certificate"));
    EXPECT_EQ(text(XmlReaderFind(second, ".name")), "Second <CA>");
    EXPECT_EQ(XmlReaderNext(second), nullptr);

    const std::string reply = fixture("soap-env-reply.xml");
    EXPECT_EQ(XmlReaderGetAddress(XmlReaderFind(reply.c_str(), kFixturePaths[9].path), 0), 0xCB007107u);
    const std::string fault = fixture("soap-fault.xml");
    EXPECT_EQ(XmlReaderGetInteger(XmlReaderFind(fault.c_str(), kFixturePaths[7].path), 0), 718);
}

// Every walker on every prefix of every fixture, each in a heap block of exactly its size.
TEST(XmlReaderFixtures, CutAtEveryByteNeverReadsPastTheEnd)
{
    for (const char* file : { "upnp-description.xml", "soap-fault.xml", "soap-env-reply.xml", "certificate-list.xml" }) {
        const std::string document = fixture(file);
        for (std::size_t cut = 0; cut <= document.size(); ++cut) {
            std::unique_ptr<char[]> block(new char[cut + 1]);
            std::memcpy(block.get(), document.data(), cut);
            block[cut] = '\0';
            const char* doc = block.get();
            char out[64];
            for (const FixtureCase& c : kFixturePaths) {
                const char* element = XmlReaderFind(doc, c.path);
                XmlReaderGetText(element, out, sizeof out, "");
                XmlReaderGetInteger64(element, 0);
                XmlReaderGetAddress(element, 0);
                XmlReaderGetAttribute(element, "enc", out, sizeof out, "");
                for (int i = 0; element && i < 100; ++i)
                    element = XmlReaderNext(element);
            }
            std::int32_t complete = 0;
            for (const char* at = doc; at; at = XmlReaderSkipElement(at, &complete))
                XmlReaderGetText(at, out, sizeof out, "");
            XmlReaderGetAttribute(XmlReaderFind(doc, "certificatelist"), "count", out, sizeof out, "");
        }
    }
}
