// The ELF reader against addr2line and readelf on programs and libraries compiled at test time.

#include "support/callstack/AddressRep.h"
#include "support/callstack/DWARF3File.h"
#include "helpers/SymbolSample.h"
#include "helpers/TestEnvironment.h"

#include "SymbolFixtures.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

using namespace Yarro::Callstack;
using VelmarTest::makeTempDir;
using VelmarTest::runShell;

using namespace SymbolFixtures;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Builds the sample with a small main into `folder`; `how` holds the compiler and its switches.
std::string buildProgram(const std::string& folder, const std::string& how, const std::string& name)
{
    const std::string main = folder + "/main.cpp";
    writeFile(main, "extern \"C\" int plainCFunction(int);\nint main(int argc, char**) { return plainCFunction(argc); }\n");
    const std::string out = folder + "/" + name;
    int rc = -1;
    const std::string log = runShell(how + " -w -o '" + out + "' '" + main + "' '" + sourceDir()
                                         + "/tests/helpers/symbols/SymbolSample.cpp' 2>&1",
                                     &rc);
    EXPECT_EQ(rc, 0) << log;
    return rc == 0 ? out : std::string();
}

struct ToolAnswer {
    std::string function; // raw, as the symbol table has it
    std::string file;
    int line = 0;
};

// addr2line's answers for file addresses, one run for all of them.
std::vector<ToolAnswer> addr2line(const std::string& file, const std::vector<std::uint64_t>& addresses)
{
    std::ostringstream cmd;
    cmd << "addr2line -f -e '" << file << "'";
    for (std::uint64_t a : addresses)
        cmd << " 0x" << std::hex << a;
    const std::vector<std::string> out = lines(runShell(cmd.str()));
    std::vector<ToolAnswer> answers;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        ToolAnswer t;
        t.function = out[i];
        std::string where = out[i + 1];
        const std::size_t paren = where.find(" (discriminator");
        if (paren != std::string::npos)
            where.resize(paren);
        const std::size_t colon = where.rfind(':');
        t.file = where.substr(0, colon);
        t.line = std::atoi(where.c_str() + colon + 1);
        answers.push_back(t);
    }
    return answers;
}

// Every code address of the sample's own functions (from the symbol table) and their sizes.
std::vector<std::uint64_t> sampleCodeAddresses(const std::string& file)
{
    std::vector<std::uint64_t> addresses;
    for (const std::string& l : lines(runShell("nm -S --defined-only '" + file + "'"))) {
        std::istringstream in(l);
        std::string address, size, type, name;
        if (!(in >> address >> size >> type >> name) || (type != "T" && type != "t" && type != "W"))
            continue;
        if (name.find("Sample") == std::string::npos && name != "plainCFunction" && name != "main")
            continue;
        const std::uint64_t start = std::stoull(address, nullptr, 16), n = std::stoull(size, nullptr, 16);
        for (std::uint64_t a = start; a < start + n; ++a)
            addresses.push_back(a);
    }
    return addresses;
}

// Asks `lookup` about each file address + `bias` and compares with addr2line.
void expectSameAsAddr2line(IAddressRepLookupBase& lookup, const std::string& file, std::uint64_t bias,
                           bool compareFunctions = true)
{
    const std::vector<std::uint64_t> addresses = sampleCodeAddresses(file);
    ASSERT_GT(addresses.size(), 100u) << file;
    const std::vector<ToolAnswer> expected = addr2line(file, addresses);
    ASSERT_EQ(expected.size(), addresses.size());
    int compared = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        const int found = lookup.GetAddressRep(kARTFlagFileLine | kARTFlagFunction, addresses[i] + bias, texts, values);
        const ToolAnswer& t = expected[i];
        SCOPED_TRACE(file + " @0x" + std::to_string(addresses[i]));
        if (t.file == "??" || t.line == 0) {
            EXPECT_FALSE(found & kARTFlagFileLine) << texts[kARTFileLine];
        } else {
            ASSERT_TRUE(found & kARTFlagFileLine);
            EXPECT_EQ(std::string(texts[kARTFileLine].c_str()), t.file);
            EXPECT_EQ(values[kARTFileLine], t.line);
            ++compared;
        }
        if (compareFunctions && t.function != "??") {
            ASSERT_TRUE(found & kARTFlagFunction);
            EXPECT_EQ(std::string(texts[kARTFunction].c_str()), demangled(t.function));
        }
    }
    EXPECT_GT(compared, 50);
}

struct Build {
    const char* name;
    const char* how;
};

class DwarfReaderBuilds : public ::testing::TestWithParam<Build> {};

// File and line from each kind of line program, the function from the symbol table, with the
// file's own addresses (the module is not loaded here).
TEST_P(DwarfReaderBuilds, AnswersLikeAddr2line)
{
    if (!VelmarTest::haveProgram("addr2line"))
        GTEST_SKIP() << "addr2line is not installed";
    const std::string folder = makeTempDir(GetParam().name);
    const std::string file = buildProgram(folder, GetParam().how, GetParam().name);
    ASSERT_FALSE(file.empty());
    DWARF3File reader;
    ASSERT_TRUE(reader.Init(u16(file).c_str(), true));
    expectSameAsAddr2line(reader, file, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, DwarfReaderBuilds,
    ::testing::Values(Build{"clang_pie", "clang++ -g -O0 -fPIE -pie"}, Build{"clang_dwarf4", "clang++ -gdwarf-4 -O0 -no-pie"},
                      Build{"gcc_pie", "g++ -g -O0 -fPIE -pie"}, Build{"gcc_dwarf4_nopie", "g++ -gdwarf-4 -O0 -no-pie"}),
    [](const ::testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

// A shared library loaded into this process answers at its run-time addresses.
TEST(DwarfReader, SharedLibraryAtItsLoadAddress)
{
    if (!VelmarTest::haveProgram("addr2line"))
        GTEST_SKIP() << "addr2line is not installed";
    const std::string folder = makeTempDir("shared");
    const std::string library = folder + "/libsymsample.so";
    int rc = -1;
    const std::string log = runShell("clang++ -g -O0 -fPIC -shared -w -o '" + library + "' '" + sourceDir()
                                         + "/tests/helpers/symbols/SymbolSample.cpp' 2>&1",
                                     &rc);
    ASSERT_EQ(rc, 0) << log;
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    const std::uint64_t base = GetModuleBaseAddress(library.c_str());
    ASSERT_NE(base, 0u);
    void* function = ::dlsym(handle, "plainCFunction");
    ASSERT_NE(function, nullptr);

    AddressRepLookupSet set;
    set.EnableAutoDiscovery(false);
    ASSERT_TRUE(set.AddSymbolFile(u16(library).c_str(), base, true));
    expectSameAsAddr2line(set, library, base);

    FixedString8 texts[kARTCount];
    int values[kARTCount] = {};
    ASSERT_EQ(set.GetAddressRep(kARTFlagFunction, reinterpret_cast<std::uint64_t>(function) + 2, texts, values),
              kARTFlagFunction);
    EXPECT_EQ(std::string(texts[kARTFunction].c_str()), "plainCFunction");
    EXPECT_EQ(values[kARTFunction], 2);
    ::dlclose(handle);
}

// Optimised code: file and line still follow addr2line (names may come from inlined callers).
TEST(DwarfReader, OptimisedFileAndLine)
{
    if (!VelmarTest::haveProgram("addr2line"))
        GTEST_SKIP() << "addr2line is not installed";
    const std::string folder = makeTempDir("o2");
    const std::string file = buildProgram(folder, "g++ -g -O2", "o2");
    ASSERT_FALSE(file.empty());
    DWARF3File reader;
    ASSERT_TRUE(reader.Init(u16(file).c_str(), true));
    expectSameAsAddr2line(reader, file, 0, false);
}

struct Section {
    std::uint64_t address, offset, size;
};

// readelf -S -W: name -> address, offset, size.
std::map<std::string, Section> readelfSections(const std::string& file)
{
    std::map<std::string, Section> sections;
    std::set<std::string> repeated;
    for (const std::string& l : lines(runShell("readelf -S -W '" + file + "'"))) {
        const std::size_t bracket = l.find("] ");
        if (l.find('[') == std::string::npos || bracket == std::string::npos)
            continue;
        std::istringstream in(l.substr(bracket + 2));
        std::string name, type, address, offset, size;
        if (in >> name >> type >> address >> offset >> size && name[0] == '.') {
            if (!sections.emplace(name, Section{std::stoull(address, nullptr, 16), std::stoull(offset, nullptr, 16),
                                                std::stoull(size, nullptr, 16)})
                     .second)
                repeated.insert(name);
        }
    }
    for (const std::string& name : repeated) // a name used twice finds its first section only
        sections.erase(name);
    return sections;
}

void expectSectionsLikeReadelf(const std::string& file, std::uint64_t containerOffset = 0)
{
    const std::string plain = file + ".plain";
    const std::string bytes = readFile(file);
    writeFile(plain, bytes.substr(containerOffset));
    const auto expected = readelfSections(plain);
    ASSERT_GT(expected.size(), 5u);
    Yarro::IO::FileStream stream(file.c_str());
    ASSERT_TRUE(stream.Open());
    ElfReader elf;
    ASSERT_TRUE(elf.ReadHeader(&stream));
    EXPECT_EQ(elf.mContainerOffset, containerOffset);
    for (const auto& [name, s] : expected) {
        ElfSectionHeader h;
        ASSERT_TRUE(elf.FindSection(&stream, name.c_str(), h)) << name;
        EXPECT_EQ(h.mAddress, s.address) << name;
        EXPECT_EQ(h.mOffset, s.offset) << name;
        EXPECT_EQ(h.mSize, s.size) << name;
    }
}

// Section headers of both classes and byte orders, as readelf shows them.
TEST(DwarfReader, SectionHeadersOfEachLayout)
{
    const struct {
        const char* compiler;
        bool bigEndian;
        int elfClass;
    } cases[] = {{"clang --target=powerpc64-linux-gnu -g", true, 2},
                 {"clang --target=i686-linux-gnu -g", false, 1},
                 {"clang --target=powerpc-linux-gnu -g", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compiler);
        const std::string folder = makeTempDir("layout");
        std::string error;
        const std::string object = VelmarTest::buildSymbolSample(c.compiler, folder, &error);
        ASSERT_FALSE(object.empty()) << error;
        expectSectionsLikeReadelf(object);
        DWARF3File reader;
        ASSERT_TRUE(reader.Init(u16(object).c_str(), true));
        EXPECT_EQ(reader.GetElfReader().mBigEndian, c.bigEndian);
        EXPECT_EQ(reader.GetElfReader().mClass, c.elfClass);
    }
}

std::string putU16(std::string bytes, std::size_t at, std::uint16_t v)
{
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
    return bytes;
}

// Patched copies of a little-endian 64-bit program: a signed container around it, the relative
// image type, a name-table index kept in section 0, and ranges larger than the file.
TEST(DwarfReader, PatchedImages)
{
    const std::string folder = makeTempDir("patched");
    const std::string file = buildProgram(folder, "g++ -g -O0 -no-pie", "plain");
    ASSERT_FALSE(file.empty());
    const std::string bytes = readFile(file);
    const std::uint64_t probe = sampleCodeAddresses(file).front();
    FixedString8 expected[kARTCount];
    int expectedValues[kARTCount] = {};
    {
        DWARF3File reader;
        ASSERT_TRUE(reader.Init(u16(file).c_str(), true));
        ASSERT_EQ(reader.GetAddressRep(3, probe, expected, expectedValues), 3);
        EXPECT_GT(reader.GetArangesSize(), 0u);
    }

    // "SCE\0", then the big-endian offset of the image at byte 16.
    std::string sce = std::string("SCE\0", 4) + std::string(12, '\0');
    const std::uint64_t offset = 0x200;
    for (int i = 7; i >= 0; --i)
        sce.push_back(static_cast<char>((offset >> (8 * i)) & 0xFF));
    sce.resize(offset, '\0');
    sce += bytes;
    const std::string sceFile = folder + "/image.self";
    writeFile(sceFile, sce);
    EXPECT_EQ(DetectSymbolFileKind(u16(sceFile).c_str()), kSymbolFileKindELF);
    expectSectionsLikeReadelf(sceFile, offset);
    {
        DWARF3File reader;
        ASSERT_TRUE(reader.Init(u16(sceFile).c_str(), true));
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        ASSERT_EQ(reader.GetAddressRep(3, probe, texts, values), 3);
        EXPECT_EQ(std::string(texts[0].c_str()), std::string(expected[0].c_str()));
        EXPECT_EQ(values[0], expectedValues[0]);
        EXPECT_EQ(std::string(texts[1].c_str()), std::string(expected[1].c_str()));
    }

    // Relative image: addresses inside the code count from the base.
    {
        const std::string relFile = folder + "/relative.elf";
        writeFile(relFile, putU16(bytes, 16, DWARF3File::kTypeRelativeImage));
        DWARF3File reader;
        reader.SetBaseAddress(0x10000000);
        ASSERT_TRUE(reader.Init(u16(relFile).c_str(), true));
        EXPECT_TRUE(reader.IsRelative());
        EXPECT_EQ(reader.FileAddress(0x10000010), 0x10u);
        EXPECT_EQ(reader.FileAddress(0x10000000 + reader.GetCodeSize()), 0x10000000 + reader.GetCodeSize());
        EXPECT_EQ(reader.FileAddress(0x0FFFFFFF), 0x0FFFFFFFu);
    }

    // e_shstrndx 0xFFFF: the real index is section 0's link.
    {
        std::string patched = bytes;
        const std::uint16_t realIndex = static_cast<std::uint8_t>(bytes[62]) | (static_cast<std::uint8_t>(bytes[63]) << 8);
        patched = putU16(patched, 62, 0xFFFF);
        std::uint64_t shoff = 0;
        for (int i = 7; i >= 0; --i)
            shoff = (shoff << 8) | static_cast<std::uint8_t>(bytes[40 + i]);
        patched = putU16(patched, shoff + 40, realIndex); // sh_link of section 0
        const std::string extFile = folder + "/extended.elf";
        writeFile(extFile, patched);
        DWARF3File reader;
        ASSERT_TRUE(reader.Init(u16(extFile).c_str(), true));
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        EXPECT_EQ(reader.GetAddressRep(3, probe, texts, values), 3);
        EXPECT_EQ(std::string(texts[0].c_str()), std::string(expected[0].c_str()));
    }

    // .debug_aranges claiming more than the file holds is not read.
    {
        Yarro::IO::FileStream stream(file.c_str());
        ASSERT_TRUE(stream.Open());
        ElfReader elf;
        ASSERT_TRUE(elf.ReadHeader(&stream));
        std::uint32_t index = 0;
        for (; index < elf.GetSectionCount(); ++index) {
            ElfSectionHeader h, found;
            ASSERT_TRUE(elf.ReadSectionHeader(&stream, index, h));
            if (elf.FindSection(&stream, ".debug_aranges", found) && found.mOffset == h.mOffset && found.mName == h.mName)
                break;
        }
        ASSERT_LT(index, elf.GetSectionCount());
        std::string patched = bytes;
        const std::uint64_t sizeAt = elf.mSectionHeaderOffset + index * elf.mSectionHeaderEntrySize + 32;
        for (int i = 0; i < 8; ++i)
            patched[sizeAt + i] = static_cast<char>(i == 5 ? 0x10 : 0); // 1 TiB
        const std::string bigFile = folder + "/oversized.elf";
        writeFile(bigFile, patched);
        DWARF3File reader;
        ASSERT_TRUE(reader.Init(u16(bigFile).c_str(), true));
        EXPECT_EQ(reader.GetArangesSize(), 0u);
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        EXPECT_EQ(reader.GetAddressRep(3, probe, texts, values), 3);
    }
}

// Without symbols and line programs nothing answers (the tool is left to answer), and damaged
// copies read without a fault.
TEST(DwarfReader, StrippedAndDamagedFiles)
{
    const std::string folder = makeTempDir("damaged");
    const std::string file = buildProgram(folder, "clang++ -g -O0", "full");
    ASSERT_FALSE(file.empty());
    const std::uint64_t probe = sampleCodeAddresses(file).front();
    const std::string stripped = folder + "/stripped";
    int rc = -1;
    runShell("strip -o '" + stripped + "' '" + file + "'", &rc);
    ASSERT_EQ(rc, 0);
    {
        DWARF3File reader;
        ASSERT_TRUE(reader.Init(u16(stripped).c_str(), true));
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        EXPECT_EQ(reader.GetAddressRep(3, probe, texts, values), 0);
    }
    const std::string bytes = readFile(file);
    const std::string damagedFile = folder + "/damaged";
    for (std::size_t cut : {std::size_t(10), std::size_t(64), bytes.size() / 3, bytes.size() - 100}) {
        writeFile(damagedFile, bytes.substr(0, cut));
        DWARF3File reader;
        EXPECT_TRUE(reader.Init(u16(damagedFile).c_str(), true));
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        reader.GetAddressRep(3, probe, texts, values);
    }
    // Flip every 97th byte of the debug sections and headers alike.
    std::string flipped = bytes;
    for (std::size_t i = 0; i < flipped.size(); i += 97)
        flipped[i] = static_cast<char>(~flipped[i]);
    writeFile(damagedFile, flipped);
    DWARF3File reader;
    EXPECT_TRUE(reader.Init(u16(damagedFile).c_str(), true));
    FixedString8 texts[kARTCount];
    int values[kARTCount] = {};
    reader.GetAddressRep(3, probe, texts, values);
    // A missing file still gives a loaded reader that finds nothing.
    DWARF3File missing;
    EXPECT_TRUE(missing.Init(u"/nonexistent/file.elf", true));
    EXPECT_EQ(missing.GetAddressRep(3, probe, texts, values), 0);
}

} // namespace
