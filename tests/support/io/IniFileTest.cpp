#include "support/io/IniFile.h"
#include "support/io/MemoryStream.h"
#include "Utf16Text.h"

#include "oslayer/Files.h"
#include "oslayer/Utf.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

using Yarro::IO::FileStream;
using Yarro::IO::IniFile;
using Yarro::IO::IStream;

namespace {

using IoTest::u16;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string fixturePath(const std::string& name) { return VelmarTest::makeTempDir() + "/" + name; }

// Reads one entry through a fresh object, the way every caller uses the class.
int readValue(const std::string& path, const char* section, const char* key, std::string* value = nullptr)
{
    IniFile ini(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
    IniFile::String8 out;
    const int length = ini.ReadEntry(section, key, out);
    if (value)
        *value = std::string(out.data(), out.size());
    return length;
}

std::u16string text16(const IniFile::String16& s) { return std::u16string(s.data(), s.size()); }

} // namespace

TEST(IniEncodings, IconvFixturesReadTheirFirstHeader)
{
    ASSERT_TRUE(VelmarTest::haveProgram("iconv"));
    // Octal escapes: the shell's printf is POSIX (dash) and knows no "\\x".
    const std::string body = "[First Section]\\r\\nKey = value \\303\\251\\r\\n[Second]\\r\\nk2 = v2\\r\\n";
    struct Row {
        const char* encoding;
        bool bom;
        int detected;
    };
    const Row rows[] = {
        {"UTF-8", false, 8},     {"UTF-8", true, 8},       {"UTF-16LE", false, 1200}, {"UTF-16LE", true, 1200},
        {"UTF-16BE", false, 1201}, {"UTF-16BE", true, 1201}, {"UTF-32LE", false, 1202}, {"UTF-32LE", true, 1202},
        {"UTF-32BE", false, 1203}, {"UTF-32BE", true, 1203},
    };
    const std::string dir = VelmarTest::makeTempDir();
    for (const Row& row : rows) {
        const std::string path = dir + "/" + row.encoding + (row.bom ? "-bom" : "") + ".ini";
        int rc = -1;
        VelmarTest::runShell(std::string("printf '") + (row.bom ? "\\357\\273\\277" : "") + body +
                                 "' | iconv -f UTF-8 -t " + row.encoding + " > '" + path + "'",
                             &rc);
        ASSERT_EQ(rc, 0);
        SCOPED_TRACE(path);
        IniFile ini(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
        IniFile::String16 value;
        EXPECT_EQ(ini.ReadEntry(u"first section", u"KEY", value), 7);
        EXPECT_EQ(text16(value), u"value \u00e9");
        EXPECT_EQ(ini.DetectEncoding(), row.detected);
        EXPECT_EQ(ini.ReadEntry(u"second", u"k2", value), 2);
        std::vector<std::wstring> sections;
        EXPECT_EQ(ini.EnumSections(
                      [](const wchar_t* name, const wchar_t*, void* list) {
                          static_cast<std::vector<std::wstring>*>(list)->push_back(name);
                          return true;
                      },
                      &sections),
                  2);
        EXPECT_EQ(sections, (std::vector<std::wstring> {L"First Section", L"Second"}));
    }
}

TEST(IniEncodings, Utf16BigEndianCrashKeyReadsFormatted)
{
    const std::string path = fixturePath("YarroCore.ini");
    int rc = -1;
    VelmarTest::runShell("printf '[Velmar]\\r\\nExceptionMinidumpGeneration = 2\\r\\n' | iconv -f UTF-8 -t UTF-16BE > '" +
                             path + "'",
                         &rc);
    ASSERT_EQ(rc, 0);
    IniFile ini(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
    int value = 0;
    EXPECT_EQ(ini.ReadEntryFormatted(L"VELMAR", L"exceptionminidumpgeneration", L"%d", &value), 1);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(ini.ReadEntryFormatted(L"VELMAR", L"missing", L"%d", &value), 0);
}

TEST(IniReading, LineRules)
{
    const std::string path = fixturePath("rules.ini");
    writeFile(path,
              "top = before any section\r\n"
              "[Rules]\r\n"
              "tight=1\r\n"
              "  \t spaced  \t=  \t 2 \t \r\n"
              "equation = a = b = c\r\n"
              "; comment = no\r\n"
              "#hash = yes\r\n"
              "quoted = \"q\" ; trailing\r\n"
              "\r\n\r\n"
              "utf8 = \xc3\xa9t\xc3\xa9\r\n"
              "noequals\r\n"
              "tight = second\r\n"
              "crOnly = 3\r"
              "long = 0123456789\n"
              "[ Spaced Name ]\r\n"
              "inside = 4\r\n"
              "[MiXeD]\r\n"
              "k = 5\r\n"
              "[bad\r\n"
              "hidden = 6\r\n"
              "[Rules]\r\n"
              "late = 7\r\n"
              "[Broken]\r\n"
              "ok = 8\r\n"
              "bad = \xc3\x28\r\n"
              "[After]\r\n"
              "gone = 9\r\n");
    struct Row {
        const char* section;
        const char* key;
        int length;
        const char* value;
    };
    const Row rows[] = {
        {"Rules", "tight", 1, "1"},
        {"rules", "SPACED", 1, "2"},
        {"RULES", "equation", 9, "a = b = c"},
        {"Rules", "; comment", -1, ""},
        {"Rules", "#hash", 3, "yes"},
        {"Rules", "quoted", 14, "\"q\" ; trailing"},
        {"Rules", "utf8", 5, "\xc3\xa9t\xc3\xa9"}, // bytes in the 8-bit form
        {"Rules", "noequals", -1, ""},
        {"Rules", "crOnly", 1, "3"},
        {"Rules", "long", 10, "0123456789"},
        {"Rules", "late", -1, ""},          // only the first section of a name counts
        {"Rules", "top", -1, ""},           // lines before the first section are never found
        {" Spaced Name ", "inside", 1, "4"},
        {"Spaced Name", "inside", -1, ""},
        {"mixed", "k", 1, "5"},
        {"MIXED", "K", 1, "5"},
        {"bad", "hidden", -1, ""},          // "[" without "]" is no section
        {"MiXeD", "hidden", -1, ""},        // and it ends the one before
        {"Broken", "ok", 1, "8"},
        {"After", "gone", -1, ""},          // invalid UTF-8 ends the scan
        {"Missing", "k", -1, ""},
    };
    IniFile ini(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
    for (const Row& row : rows) {
        IniFile::String8 value("untouched");
        EXPECT_EQ(ini.ReadEntry(row.section, row.key, value), row.length) << row.section << "/" << row.key;
        EXPECT_EQ(std::string(value.c_str()), row.length >= 0 ? row.value : "untouched");
    }
    IniFile::String16 wide;
    EXPECT_EQ(ini.ReadEntry(u"Rules", u"utf8", wide), 3) << "characters in the 16-bit form";
    EXPECT_EQ(text16(wide), u"\u00e9t\u00e9");

    char16_t small[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(ini.ReadEntry(u"Rules", u"long", small, 4), 10);
    EXPECT_EQ(std::u16string(small), u"012");
    char16_t untouched[4] = {u'#', u'#', u'#', 0};
    EXPECT_EQ(ini.ReadEntry(u"Rules", u"nothing", untouched, 4), -1);
    EXPECT_EQ(std::u16string(untouched), u"###");
    IniFile::String8 none;
    EXPECT_EQ(ini.ReadEntry("", "k", none), -1);

    std::vector<std::pair<std::wstring, std::wstring>> entries;
    EXPECT_EQ(ini.EnumEntries(
                  L"rules",
                  [](const wchar_t* key, const wchar_t* value, void* list) {
                      static_cast<std::vector<std::pair<std::wstring, std::wstring>>*>(list)->emplace_back(key, value);
                      return true;
                  },
                  &entries),
              9);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1].first, L"spaced");
    EXPECT_EQ(entries[1].second, L"2");
    EXPECT_TRUE(ini.SectionExists(L"MIXED"));
    EXPECT_FALSE(ini.SectionExists(L"bad"));
}

// A reader kept open answers from what its first scan gathered; a reader that is not kept open
// searches the file on every call. Both must agree, in every encoding and where lines cross the
// blocks the reader takes from the stream, and the kept-open one must see its own writes.
TEST(IniReading, KeptOpenAnswersMatchSearchesAndFollowOwnWrites)
{
    const std::string longValue(20000, 'v');
    const std::string utf8 = "\xEF\xBB\xBF[A]\r\nk1 = 1\r\nlong = " + longValue + "\r\n[B]\nK1=b\n\n\n"
                             "[a]\nk1 = shadowed\n[C]\r" + std::string(8190, ';') + "\rk2= after the block \r"
                             "[bad\nk3=3\n[D]\nk1 = \xC3\xA9\nk1 = second\n";
    auto utf16 = [](const std::string& text, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : oslayer::Utf8ToUtf16(text)) {
            const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
            out += bigEndian ? std::string {high, low} : std::string {low, high};
        }
        return out;
    };
    auto utf32 = [](const std::string& text) {
        std::string out("\xFF\xFE\0\0", 4);
        for (const char16_t unit : oslayer::Utf8ToUtf16(text))
            out += std::string {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8), '\0', '\0'};
        return out;
    };
    // Past the byte-order mark, so that the 16-bit and 32-bit forms shift the block boundaries.
    const std::string plain = utf8.substr(3);
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {{"UTF-8", utf8}, {"UTF-16LE", utf16(plain, false)}, {"UTF-16BE", utf16(plain, true)},
                 {"UTF-32LE", utf32(plain)}};
    const std::pair<const char*, const char*> lookups[] = {
        {"A", "k1"}, {"a", "LONG"}, {"B", "k1"}, {"C", "k2"}, {"bad", "k3"}, {"C", "k3"}, {"D", "k1"}, {"E", "k1"}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = fixturePath("kept.ini");
        writeFile(path, file.bytes);
        IniFile kept(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
        for (const auto& lookup : lookups) {
            IniFile::String8 fromKept, fromSearch;
            IniFile searching(u16(path).c_str());
            EXPECT_EQ(kept.ReadEntry(lookup.first, lookup.second, fromKept),
                      searching.ReadEntry(lookup.first, lookup.second, fromSearch))
                << lookup.first << "/" << lookup.second;
            EXPECT_EQ(std::string(fromKept.c_str()), std::string(fromSearch.c_str()));
        }
        std::string value;
        EXPECT_EQ(readValue(path, "A", "long", &value), 20000);
        EXPECT_EQ(value, longValue);
        EXPECT_EQ(readValue(path, "C", "k2", &value), 15);
        ASSERT_TRUE(kept.WriteEntry("B", "k1", "written"));
        IniFile::String8 after;
        EXPECT_EQ(kept.ReadEntry("b", "K1", after), 7);
        EXPECT_EQ(std::string(after.c_str()), "written");
    }
}

// A caller reading lines from its own stream finds the stream just past the line ends of the
// line it read, as if the lines had been read one unit at a time.
TEST(IniReading, ReadLineLeavesTheCallersStreamAfterTheLine)
{
    const std::string path = fixturePath("lines.ini");
    writeFile(path, "first\r\n\r\nsecond\nthird");
    FileStream stream(u16(path).c_str());
    ASSERT_TRUE(stream.Open(IStream::kAccessFlagRead));
    IniFile ini;
    ASSERT_TRUE(ini.SetStream(&stream));
    IniFile::String8 line;
    ASSERT_TRUE(ini.ReadLine(line));
    EXPECT_EQ(std::string(line.c_str()), "first");
    EXPECT_EQ(stream.GetPosition(), 9);
    char next[6] = {};
    ASSERT_EQ(stream.Read(next, 6), 6u);
    EXPECT_EQ(std::string(next, 6), "second");
    ASSERT_TRUE(ini.ReadLine(line));
    EXPECT_EQ(std::string(line.c_str()), "");
    ASSERT_TRUE(ini.ReadLine(line));
    EXPECT_EQ(std::string(line.c_str()), "third");
    EXPECT_FALSE(ini.ReadLine(line));
}

TEST(IniReading, MissingFileReadsAsAbsentAndIsTriedAgain)
{
    const std::string path = fixturePath("later.ini");
    IniFile ini(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
    IniFile::String16 value;
    EXPECT_EQ(ini.ReadEntry(u"s", u"k", value), -1);
    EXPECT_EQ(ini.EnumSections(nullptr, nullptr), -1);
    writeFile(path, "[s]\nk=v\n");
    EXPECT_EQ(ini.ReadEntry(u"s", u"k", value), 1);
}

TEST(IniWriting, FilesComeOutByteForByte)
{
    struct Row {
        const char* name;
        const char* before; // null: no file
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    const Row rows[] = {
        {"create", nullptr, "Main", "key", "value", "[Main]\r\nkey = value\r\n"},
        {"replace first of two", "[S]\r\na = 1\r\nb = 2\r\n", "S", "A", "9", "[S]\r\nA = 9\r\n\r\nb = 2\r\n"},
        {"add before next section", "[S]\r\na = 1\r\n[T]\r\nt = 1\r\n", "s", "new", "x",
         "[S]\r\na = 1\r\nnew = x\r\n[T]\r\nt = 1\r\n"},
        {"add to last section", "[S]\r\na = 1\r\n[T]\r\nt = 1\r\n", "T", "u", "2", "[S]\r\na = 1\r\n[T]\r\nt = 1\r\nu = 2\r\n"},
        {"new section after line end", "[S]\r\na = 1\r\n", "N", "k", "v", "[S]\r\na = 1\r\n[N]\r\nk = v\r\n"},
        {"new section without line end", "[S]\r\na = 1", "N", "k", "v", "[S]\r\na = 1\r\n[N]\r\nk = v\r\n"},
        {"last section without line end", "[S]\r\na = 1", "S", "b", "2", "[S]\r\na = 1\r\nb = 2\r\n"},
        {"replace keeps the rest", "[S]\r\nk = old\r\n\r\n; note\r\n[T]\r\nx = y\r\n", "S", "k", "new",
         "[S]\r\nk = new\r\n\r\n; note\r\n[T]\r\nx = y\r\n"},
        {"empty value", "[S]\r\n", "S", "k", "", "[S]\r\nk = \r\n"},
    };
    for (const Row& row : rows) {
        const std::string path = fixturePath("write.ini");
        for (int keepOpen = 0; keepOpen < 2; ++keepOpen) {
            if (row.before)
                writeFile(path, row.before);
            else
                ::unlink(path.c_str());
            {
                IniFile ini(u16(path).c_str(), keepOpen);
                EXPECT_TRUE(ini.WriteEntry(row.section, row.key, row.value)) << row.name;
            }
            EXPECT_EQ(readAll(path), row.after) << row.name << " keep-open " << keepOpen;
        }
    }
}

// A writer that keeps the file open moves its section index along with its own rewrites; the
// bytes after a run of writes that move later sections equal those of one fresh writer per write.
TEST(IniWriting, KeptOpenWritesThatMoveSectionsEqualFreshWriters)
{
    const std::string plain = "[A]\r\nk = 1\r\n\r\n; note\r\n[B]\nk=2\n[a]\nk = shadow\n[C]\r\nk = 3\r\n";
    std::string utf16le = "\xFF\xFE";
    for (const char16_t unit : oslayer::Utf8ToUtf16(plain))
        utf16le += std::string {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {{"UTF-8", plain}, {"UTF-16LE", utf16le}};
    const std::vector<std::array<const char*, 3>> writes = {
        {"A", "k", "a much longer value than before"}, {"a", "new", "x"}, {"B", "k", "" },
        {"B", "added", "\xC3\xA9\xE2\x82\xAC"},    {"C", "k", "4"},   {"D", "k", "5"},
        {"A", "k", "s"},                           {"C", "more", "6"}, {"d", "k", "7"}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string keptPath = fixturePath("kept-writes.ini");
        const std::string freshPath = fixturePath("fresh-writes.ini");
        writeFile(keptPath, file.bytes);
        writeFile(freshPath, file.bytes);
        {
            IniFile kept(u16(keptPath).c_str(), IniFile::kOptionKeepOpenBit);
            for (const auto& write : writes) {
                ASSERT_TRUE(kept.WriteEntry(write[0], write[1], write[2])) << write[0] << "/" << write[1];
                IniFile fresh(u16(freshPath).c_str());
                ASSERT_TRUE(fresh.WriteEntry(write[0], write[1], write[2]));
                IniFile::String8 fromKept, fromFresh;
                EXPECT_EQ(kept.ReadEntry("C", "k", fromKept), fresh.ReadEntry("C", "k", fromFresh));
                EXPECT_EQ(std::string(fromKept.c_str()), std::string(fromFresh.c_str()));
            }
        }
        EXPECT_EQ(readAll(keptPath), readAll(freshPath));
    }
}

TEST(IniWriting, UnicodeFilesKeepTheirEncodingAndManyWritesReadBack)
{
    const std::string path = fixturePath("wide.ini");
    writeFile(path, std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12));
    IniFile ini(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(ini.WriteEntryFormatted(u"S", u"k", u"%d", i));
    EXPECT_TRUE(ini.WriteEntry(L"Other", L"w\u00e9", L"\u20ac"));
    int value = -1;
    EXPECT_EQ(ini.ReadEntryFormatted(u"s", u"K", u"%d", &value), 1);
    EXPECT_EQ(value, 29);
    IniFile::WString wide;
    EXPECT_EQ(ini.ReadEntry(L"other", L"W\u00e9", wide), 1);
    EXPECT_EQ(std::wstring(wide.c_str()), L"\u20ac");
    ini.Close();
    const std::string bytes = readAll(path);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(bytes.size() % 2, 0u);
    static const char kEnd[] = "O\0t\0h\0e\0r\0]\0\r\0\n\0w\0\xe9\0 \0=\0 \0\xac\x20\r\0\n\0";
    const std::string expectedEnd(kEnd, sizeof kEnd - 1);
    EXPECT_EQ(bytes.substr(bytes.size() - expectedEnd.size()), expectedEnd);
}

TEST(IniWriting, RefusesTextThatWouldBreakTheLine)
{
    const std::string path = fixturePath("safe.ini");
    writeFile(path, "[S]\r\nk = v\r\n");
    IniFile ini(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
    struct Row {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    };
    const Row rows[] = {
        {u"S", u"k", u"v\r\n[Injected]\r\nx = 1"}, {u"S", u"k\n", u"v"}, {u"S\r", u"k", u"v"},
        {u"a]b", u"k", u"v"},                      {u"S", u"[x]", u"v"}, {u"S", u" \t[x", u"v"},
        {u"", u"k", u"v"},                         {u"S", u"", u"v"},
    };
    for (const Row& row : rows)
        EXPECT_FALSE(ini.WriteEntry(row.section, row.key, row.value));
    ini.Close();
    EXPECT_EQ(readAll(path), "[S]\r\nk = v\r\n");
    const std::string none = fixturePath("none.ini");
    IniFile fresh(u16(none).c_str());
    EXPECT_FALSE(fresh.WriteEntry(u"S\n", u"k", u"v"));
    EXPECT_NE(::access(none.c_str(), F_OK), 0) << "nothing created";
}

namespace {

// A caller's stream whose large reads or whose writes fail on request.
class FaultyStream : public Yarro::IO::MemoryStream {
public:
    FaultyStream(const std::string& content)
    {
        SetGrowth(true);
        MemoryStream::Write(content.data(), content.size());
        SetPosition(0);
    }
    std::uint64_t Read(void* buffer, std::uint64_t size) override
    {
        if (failLargeReads && size > 64)
            return kSizeTypeError;
        return MemoryStream::Read(buffer, size);
    }
    bool Write(const void* buffer, std::uint64_t size) override
    {
        return !failWrites && MemoryStream::Write(buffer, size);
    }
    std::string content()
    {
        std::string out(GetSize(), '\0');
        std::copy_n(static_cast<const char*>(GetData()), out.size(), out.begin());
        return out;
    }
    bool failLargeReads = false;
    bool failWrites = false;
};

} // namespace

TEST(IniWriting, AFailedRewriteLeavesTheFileWhole)
{
    std::string original = "[S]\r\na = 1\r\n";
    for (int i = 0; i < 20; ++i)
        original += "[Section" + std::to_string(i) + "]\r\nkey = some value\r\n";
    for (int fault = 0; fault < 2; ++fault) {
        FaultyStream stream(original);
        IniFile ini(nullptr, IniFile::kOptionKeepOpenBit);
        ASSERT_TRUE(ini.SetStream(&stream));
        IniFile::String16 value;
        ASSERT_EQ(ini.ReadEntry(u"S", u"a", value), 1);
        (fault == 0 ? stream.failLargeReads : stream.failWrites) = true;
        EXPECT_FALSE(ini.WriteEntry(u"S", u"a", u"2")) << "replace, fault " << fault;
        EXPECT_FALSE(ini.WriteEntry(u"S", u"b", u"2")) << "insert, fault " << fault;
        EXPECT_EQ(stream.content(), original);
        stream.failLargeReads = stream.failWrites = false;
        EXPECT_TRUE(ini.WriteEntry(u"S", u"b", u"2"));
        EXPECT_EQ(ini.ReadEntry(u"section19", u"key", value), 10) << "the rest moved intact";
    }
}

TEST(IniBinary, HexRoundTripAndOddLengthsStayInBounds)
{
    const std::string path = fixturePath("bin.ini");
    writeFile(path, "[B]\r\nodd = ABC\r\neven = 0aFf\r\nbad = zz1\r\n");
    IniFile ini(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
    struct Row {
        const char16_t* key;
        int capacity;
        int result;
        std::vector<unsigned char> bytes;
    };
    const Row rows[] = {
        {u"odd", 2, 3, {0xAB, 0x0C}}, {u"odd", 1, 1, {0xAB}}, {u"even", 2, 4, {0x0A, 0xFF}},
        {u"even", 1, 1, {0x0A}},      {u"bad", 2, 3, {0x00, 0x01}}, {u"missing", 4, -1, {}},
    };
    for (const Row& row : rows) {
        // Exactly the capacity on the heap, so that one byte too many trips the sanitizer.
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[row.capacity]);
        EXPECT_EQ(ini.ReadBinary(u"B", row.key, buffer.get(), row.capacity), row.result);
        if (row.result >= 0) {
            EXPECT_EQ(std::vector<unsigned char>(buffer.get(), buffer.get() + row.bytes.size()), row.bytes);
        }
    }
    EXPECT_EQ(ini.ReadBinary(u"B", u"odd", nullptr, 0), 0);
    const unsigned char data[] = {0x00, 0x7F, 0x80, 0xFF, 0x12};
    EXPECT_TRUE(ini.WriteBinary(L"B", L"blob", data, sizeof data));
    unsigned char back[5] = {};
    EXPECT_EQ(ini.ReadBinary(L"b", L"BLOB", back, 5), 10);
    EXPECT_EQ(std::vector<unsigned char>(back, back + 5), std::vector<unsigned char>(data, data + 5));
    IniFile::String8 text;
    EXPECT_EQ(ini.ReadEntry("B", "blob", text), 10);
    EXPECT_EQ(std::string(text.c_str()), "007F80FF12");
}

TEST(IniOpen, AHeldFileIsRetriedUntilTheTimeOut)
{
    const std::string path = fixturePath("held.ini");
    writeFile(path, "[S]\r\nk = v\r\n");
    const std::u16string path16 = u16(path);

    // Attempts counted through the injected "in use" fault: one without a time-out, two at 100 ms.
    IniFile::String16 value;
    oslayer::InjectFileInUse(path16, 5);
    {
        IniFile ini(path16.c_str(), IniFile::kOptionKeepOpenBit);
        EXPECT_EQ(ini.ReadEntry(u"S", u"k", value), -1);
    }
    EXPECT_EQ(oslayer::PendingFileInUse(path16), 4);
    {
        IniFile ini(path16.c_str(), IniFile::kOptionKeepOpenBit);
        ini.SetOption(IniFile::kOptionOpenRetryTimeout, 100);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ini.ReadEntry(u"S", u"k", value), -1);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(100));
        EXPECT_LT(elapsed, std::chrono::seconds(5));
        EXPECT_EQ(oslayer::PendingFileInUse(path16), 2);
        oslayer::InjectFileInUse(path16, 1);
        EXPECT_EQ(ini.ReadEntry(u"S", u"k", value), 1) << "the second attempt gets it";
    }
    oslayer::InjectFileInUse(path16, 0);

    // A second handle that holds the file for writing keeps the reader out, in this process and
    // from another one.
    {
        FileStream holder(path16.c_str());
        ASSERT_TRUE(holder.Open(IStream::kAccessFlagReadWrite, FileStream::kCDOpenExisting, FileStream::kShareNone));
        IniFile ini(path16.c_str(), IniFile::kOptionKeepOpenBit);
        EXPECT_EQ(ini.ReadEntry(u"S", u"k", value), -1);
        EXPECT_FALSE(ini.WriteEntry(u"S", u"k", u"w"));
    }
    VelmarTest::ForkedHolder holder([&](const VelmarTest::ForkedHolder::Keep& keep) {
        FileStream held(path16.c_str());
        keep(held.Open(IStream::kAccessFlagWrite, FileStream::kCDOpenExisting, FileStream::kShareNone));
    });
    EXPECT_TRUE(holder.holding());
    {
        IniFile ini(path16.c_str(), IniFile::kOptionKeepOpenBit);
        EXPECT_EQ(ini.ReadEntry(u"S", u"k", value), -1);
        EXPECT_EQ(ini.GetStream()->GetState(), 32);
        holder.release();
        EXPECT_EQ(ini.ReadEntry(u"S", u"k", value), 1);
    }
}

TEST(IniOptions, KeepOpenPathAndStreamRules)
{
    const std::string path = fixturePath("options.ini");
    writeFile(path, "[S]\r\nk = v\r\n");
    IniFile ini(u16(path).c_str(), IniFile::kOptionKeepOpenBit);
    EXPECT_EQ(ini.GetOption(IniFile::kOptionKeepOpen), 1);
    EXPECT_EQ(ini.GetOption(IniFile::kOptionOpenRetryTimeout), 0);
    IniFile::String16 value;
    EXPECT_EQ(ini.ReadEntry(u"S", u"k", value), 1);
    EXPECT_NE(ini.GetStream()->GetAccessFlags(), 0) << "kept open";
    EXPECT_FALSE(ini.SetPath(u"other.ini")) << "no new path while indexed";
    ini.SetOption(IniFile::kOptionKeepOpen, 0);
    EXPECT_EQ(ini.GetStream()->GetAccessFlags(), 0) << "closed once keep-open is cleared";
    EXPECT_EQ(ini.ReadEntry(u"S", u"k", value), 1);
    EXPECT_EQ(ini.GetStream()->GetAccessFlags(), 0);

    const std::string second = fixturePath("second.ini");
    writeFile(second, "[S]\r\nk = second\r\n");
    EXPECT_TRUE(ini.SetPath(second.c_str()));
    EXPECT_EQ(ini.ReadEntry(u"S", u"k", value), 6);

    Yarro::IO::MemoryStream memory;
    std::string text = "[M]\nm=1\n";
    memory.SetData(text.data(), text.size(), true, false);
    EXPECT_TRUE(ini.SetStream(&memory));
    EXPECT_EQ(ini.GetPath()[0], 0);
    EXPECT_EQ(ini.ReadEntry(u"M", u"m", value), 1);
    ini.Close();
    EXPECT_EQ(memory.GetAccessFlags(), IStream::kAccessFlagReadWrite) << "a caller's stream stays open";
}

// Hostile files: random bytes around the syntax, NULs, byte-order marks, broken UTF-8 and a huge
// line. Nothing may crash or overrun (the sanitizer build watches), and every call ends.
TEST(IniHostile, RandomFilesNeverOverrun)
{
    std::mt19937 random(77);
    const unsigned char alphabet[] = {'[', ']', '=', '\r', '\n', ';', ' ', '\t', 'a', 'K', 'k', '0', 'F',
                                      0x00, 0xFF, 0xFE, 0xEF, 0xBB, 0xBF, 0xC3, 0x28, 0xA9, 0xF0, 0x9F};
    const std::string dir = VelmarTest::makeTempDir();
    for (int round = 0; round < 300; ++round) {
        std::string content;
        const int length = static_cast<int>(random() % 700);
        for (int i = 0; i < length; ++i)
            content.push_back(static_cast<char>(alphabet[random() % sizeof alphabet]));
        const std::string path = dir + "/hostile" + std::to_string(round % 5) + ".ini";
        writeFile(path, content);
        IniFile ini(u16(path).c_str(), round % 2 ? IniFile::kOptionKeepOpenBit : 0);
        char16_t small[3];
        ini.ReadEntry(u"a", u"k", small, 3);
        unsigned char bytes[1];
        ini.ReadBinary(u"a", u"K", bytes, 1);
        IniFile::String8 value;
        ini.ReadEntry("k", "a", value);
        ini.EnumSections([](const wchar_t*, const wchar_t*, void*) { return true; }, nullptr);
        ini.EnumEntries(L"a", [](const wchar_t*, const wchar_t*, void*) { return true; }, nullptr);
        if (round % 10 == 0)
            ini.WriteEntry(u"a", u"k", u"v");
    }
    const std::string huge = dir + "/huge.ini";
    writeFile(huge, "[S]\r\nk = " + std::string(1 << 20, 'x'));
    std::string value;
    EXPECT_EQ(readValue(huge, "S", "k", &value), 1 << 20);
}
