// The look-up set, the per-address cache, symbol-file detection, source context, name formatting
// and the disassembler stub; the end-to-end test looks up this program's own code.

#include "support/callstack/AddressRep.h"
#include "support/callstack/Disassembler.h"
#include "helpers/TestEnvironment.h"

#include "SymbolFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <fstream>
#include <sstream>

using namespace Yarro::Callstack;
using VelmarTest::makeTempDir;
using VelmarTest::runShell;

using namespace SymbolFixtures;

namespace {

TEST(SymbolFileKind, DetectedFromContentAndExtension)
{
    const std::string dir = makeTempDir();
    const std::string self = runShell("readlink -f /proc/" + std::to_string(::getpid()) + "/exe | tr -d '\\n'");
    std::string sce = std::string("SCE\0", 4) + std::string(12, '\0') + std::string("\0\0\0\0\0\0\0\x20", 8);
    sce.resize(0x20, '\0');
    sce += "\x7f" "ELF\x02\x01\x01";
    const struct {
        const char* name;
        std::string content;
        SymbolFileKind kind;
    } cases[] = {
        {"a.map", " Timestamp is 5f00 (Sat)\r\n", kSymbolFileKindMapMSVC},
        {"a.TXT", std::string(3000, ' ') + "Timestamp is", kSymbolFileKindMapMSVC},
        {"b.map", "Address  Size     Align Out     In      File    Symbol\n", kSymbolFileKindMapSN},
        {"c.map", "# Path: /x\n# Arch: x86_64\n", kSymbolFileKindMapApple},
        {"c2.map", "# Path: /x only\n", kSymbolFileKindMapGCC},
        {"d.map", "Memory Configuration\n", kSymbolFileKindMapGCC},
        {"e.pdb", "Microsoft C/C++ MSF 7.00\r\n\x1a" "DS", kSymbolFileKindPDB7},
        {"f.pdb", "Microsoft C/C++ MSF 8.00\r\n", kSymbolFileKindPDB8},
        {"g.pdb", "not a program database", kSymbolFileKindNone},
        {"h.dat", "\x7f" "ELF\x02\x01\x01", kSymbolFileKindELF},
        {"i.self", sce, kSymbolFileKindELF},
        {"j.bin", "Timestamp is", kSymbolFileKindNone},
    };
    for (const auto& c : cases) {
        writeFile(dir + "/" + c.name, c.content);
        EXPECT_EQ(DetectSymbolFileKind(u16(dir + "/" + c.name).c_str()), c.kind) << c.name;
    }
    EXPECT_EQ(DetectSymbolFileKind(u16(dir + "/missing.map").c_str()), kSymbolFileKindNone);
    EXPECT_EQ(DetectSymbolFileKind(u16(self).c_str()), kSymbolFileKindELF);
}

std::string selfPath()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TEST(AddressRepLookupSet, AddressTextWidthAndEmptySet)
{
    AddressRepLookupSet set;
    set.EnableAutoDiscovery(false);
    const struct {
        std::uint64_t address;
        const char* text;
    } cases[] = {{0x1234, "0x00001234"}, {0xFFFFFFFF, "0xffffffff"}, {0x100000000ull, "0x0000000100000000"}};
    for (const auto& c : cases) {
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {1, 1, 1, 1};
        EXPECT_EQ(set.GetAddressRep(kARTFlagAddress | kARTFlagFunction, c.address, texts, values), kARTFlagAddress);
        EXPECT_EQ(std::string(texts[kARTAddress].c_str()), c.text);
        EXPECT_EQ(values[kARTAddress], 0);
    }
    EXPECT_EQ(set.GetSymbolFileCount(), 0u);
}

// A path added twice (in any letter case) keeps one reader; its base follows the last call (a
// shared library's: a fixed-address program's base is its own, whatever the caller gives).
// Copies share the readers, and each is destroyed once (AddressSanitizer watches).
TEST(AddressRepLookupSet, AddingTwiceAndCopies)
{
    Dl_info library {};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&std::terminate), &library), 0);
    ASSERT_NE(library.dli_fname, nullptr);
    const std::string self = library.dli_fname;
    ASSERT_NE(self, selfPath()) << "std::terminate is expected in the shared C++ library";
    std::string upper = self;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    AddressRepLookupSet set;
    bool present = true, same = true;
    ASSERT_TRUE(set.AddSymbolFile(u16(self).c_str(), 0x1000, true, nullptr, &present, &same));
    EXPECT_FALSE(present);
    EXPECT_FALSE(same);
    ASSERT_TRUE(set.AddSymbolFile(u16(upper).c_str(), 0x1000, true, nullptr, &present, &same));
    EXPECT_TRUE(present);
    EXPECT_TRUE(same);
    ASSERT_TRUE(set.AddSymbolFile(u16(self).c_str(), 0x2000, true, nullptr, &present, &same));
    EXPECT_TRUE(present);
    EXPECT_FALSE(same);
    EXPECT_EQ(set.GetSymbolFileCount(), 1u);
    EXPECT_EQ(set.FindSymbolFile(u16(upper).c_str())->GetBaseAddress(), 0x2000u);
    EXPECT_EQ(set.FindSymbolFile(u"/nowhere"), nullptr);
    EXPECT_FALSE(set.AddSymbolFile(u"/nowhere/x.pdb", 0, true));

    auto* copy = new AddressRepLookupSet(set);
    AddressRepLookupSet assigned;
    assigned = *copy;
    delete copy;
    EXPECT_EQ(assigned.FindSymbolFile(u16(self).c_str()), set.FindSymbolFile(u16(self).c_str()));
    set.RemoveAllSymbolFiles();
    EXPECT_EQ(set.GetSymbolFileCount(), 0u);
    EXPECT_NE(assigned.FindSymbolFile(u16(self).c_str()), nullptr);
}

// Kinds already cached stay; a kind not yet cached asks the set again; offsets and lines are
// kept whole.
TEST(AddressRepCache, StoresAndCompletesEntries)
{
    AddressRepCache cache;
    cache.GetLookupSet().EnableAutoDiscovery(false);
    cache.SetAddressRep(kARTFunction, 0x5000, "f(int)", -1, 4100);
    cache.SetAddressRep(kARTFileLine, 0x5000, "a.cpp:junk", 5, 70000);
    EXPECT_EQ(cache.GetByteCount(), 104u + 7 + 6);
    const char* texts[kARTCount];
    int values[kARTCount];
    EXPECT_EQ(cache.GetAddressRep(kARTFlagFunction | kARTFlagFileLine, 0x5000, texts, values, false),
              kARTFlagFunction | kARTFlagFileLine);
    EXPECT_STREQ(texts[kARTFunction], "f(int)");
    EXPECT_EQ(values[kARTFunction], 4100);
    EXPECT_STREQ(texts[kARTFileLine], "a.cpp");
    EXPECT_EQ(values[kARTFileLine], 70000);

    // The address kind is missing: the set answers it, and the cached kinds remain.
    EXPECT_EQ(cache.GetAddressRep(kARTFlagFunction | kARTFlagAddress, 0x5000, texts, values, true),
              kARTFlagFunction | kARTFlagAddress);
    EXPECT_STREQ(texts[kARTAddress], "0x00005000");
    EXPECT_STREQ(texts[kARTFunction], "f(int)");
    EXPECT_EQ(texts[kARTFileLine], nullptr);

    FixedString8 slotTexts[kARTCount];
    int ints[kARTCount] = {};
    EXPECT_EQ(cache.GetAddressRep(kARTFlagAll, std::uint64_t(0x6000), slotTexts, ints), kARTFlagAddress);
    EXPECT_EQ(std::string(slotTexts[kARTAddress].c_str()), "0x00006000");

    // Many entries: earlier texts survive the map's growth.
    for (std::uint64_t a = 0; a < 2000; ++a)
        cache.SetAddressRep(kARTAddress, 0x100000 + a * 4096, "x", 1, 0);
    EXPECT_EQ(cache.GetAddressRep(kARTFlagFunction, 0x5000, texts, values, false), kARTFlagFunction);
    EXPECT_STREQ(texts[kARTFunction], "f(int)");

    EXPECT_EQ(SetAddressRepCache(&cache), nullptr);
    EXPECT_EQ(GetAddressRepCache(), &cache);
    EXPECT_EQ(SetAddressRepCache(nullptr), &cache);
}

TEST(AddressRepLookupSet, SourceContext)
{
    const std::string dir = makeTempDir();
    writeFile(dir + "/ten.cpp", "l1\nl2\r\nl3\n\rl4\rl5\nl6\nl7\nl8\nl9\nl10");
    const struct {
        const char* file;
        int line;
        const char* expected; // null: a failure
    } cases[] = {
        {"ten.cpp", 3, ">    l1\r\n>    l2\r\n> => l3\r\n>    l4\r\n>    l5\r\n>    l6\r\n>    l7\r\n"},
        {"ten.cpp", 10, ">    l6\r\n>    l7\r\n>    l8\r\n>    l9\r\n> => l10\r\n"},
        {"ten.cpp", 11, nullptr},
        {"none.cpp", 1, nullptr},
    };
    AddressRepLookupSet set;
    for (const auto& c : cases) {
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        texts[kARTFileLine] = (dir + "/" + c.file).c_str();
        values[kARTFileLine] = c.line;
        const int found = set.GetSourceContext(texts, values);
        if (c.expected) {
            EXPECT_EQ(found, kARTFlagSource) << c.line;
            EXPECT_EQ(std::string(texts[kARTSource].c_str()), c.expected);
        } else {
            EXPECT_EQ(found, 0) << c.file << c.line;
            EXPECT_TRUE(texts[kARTSource].empty());
        }
    }
    // A source folder finds a file by the tail of its recorded path.
    FixedString8 texts[kARTCount];
    int values[kARTCount] = {};
    texts[kARTFileLine] = "/build/machine/src/ten.cpp";
    values[kARTFileLine] = 1;
    set.AddSourceDirectory(u16(dir).c_str());
    EXPECT_EQ(set.GetSourceContext(texts, values), kARTFlagSource);
    // After 64 failures the set stops looking.
    for (int i = 0; i < 70; ++i) {
        texts[kARTFileLine] = "/missing.cpp";
        set.GetSourceContext(texts, values);
    }
    texts[kARTFileLine] = (dir + "/ten.cpp").c_str();
    EXPECT_EQ(set.GetSourceContext(texts, values), 0);
}

TEST(SymbolNames, Formatting)
{
    const struct {
        const char* name;
        int style;
        const char* expected;
    } cases[] = {
        {"_ZN2ns5Klass3getEv", 2, "ns::Klass::get()"},
        {"_ZN6Sample12pickFunctionEi", 2, "Sample::pickFunction()"},
        {"__ZN2ns5Klass3getEv", 4, "ns::Klass::get()"},
        {"_Znot_valid", 3, "_Znot_valid"},
        {"__Znot_valid", 2, "_Znot_valid"},
        {"plain", 9, "plain"},
        {"?get@Klass@@QEAAHXZ", 1, "int __cdecl Klass::get(void)"},
        {"MY_x@?get@Klass@@QEAAHXZ~tail", 1, "int __cdecl Klass::get(void)"},
        {"MY_no_decoration", 1, ""},
    };
    for (const auto& c : cases) {
        char out[256] = "junk";
        FormatSymbolName(c.name, out, sizeof out, c.style);
        EXPECT_STREQ(out, c.expected) << c.name;
    }
    char small[6];
    EXPECT_EQ(DemangleItaniumName("_ZN2ns5Klass3getEv", small, sizeof small), 5u);
    EXPECT_STREQ(small, "ns::K");
}

TEST(Modules, EnumerationAndBase)
{
    const std::size_t count = EnumerateModules(nullptr, 0);
    ASSERT_GE(count, 2u);
    std::vector<ModuleInfo> modules(count);
    ASSERT_EQ(EnumerateModules(modules.data(), count), count);
    EXPECT_EQ(std::string(modules[0].mPath.c_str()), selfPath());
    EXPECT_EQ(GetModuleBaseAddress(static_cast<const char*>(nullptr)), modules[0].mBaseAddress);
    const auto here = reinterpret_cast<std::uint64_t>(&selfPath);
    EXPECT_GE(here, modules[0].mBaseAddress);
    EXPECT_LT(here, modules[0].mBaseAddress + modules[0].mSize);
    for (const ModuleInfo& m : modules)
        EXPECT_EQ(GetModuleBaseAddress(m.mPath.c_str()), m.mBaseAddress) << m.mPath;
    EXPECT_EQ(GetModuleBaseAddress("no-such-module.so"), 0u);
}

__attribute__((noinline)) std::uint64_t codeAddressHere()
{
    return reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
}

// Discovery finds this program's own file; the lines the report writer would print match
// addr2line run on the program.
TEST(AddressRepCache, DiscoveryOnThisProgram)
{
    if (!VelmarTest::haveProgram("addr2line"))
        GTEST_SKIP() << "addr2line is not installed";
    AddressRepCache cache;
    const std::uint64_t addresses[] = {codeAddressHere(), reinterpret_cast<std::uint64_t>(&codeAddressHere) + 1};
    EXPECT_NE(GetModuleBaseAddress(static_cast<const char*>(nullptr)), 0u);
    for (std::uint64_t address : addresses) {
        const char* texts[kARTCount];
        int values[kARTCount];
        const int found = cache.GetAddressRep(kARTFlagFileLine | kARTFlagFunction, address, texts, values, true);
        ASSERT_EQ(found, kARTFlagFileLine | kARTFlagFunction);
        char printed[1024];
        std::snprintf(printed, sizeof printed, "%s:%d", texts[kARTFileLine], values[kARTFileLine]);
        std::ostringstream cmd;
        cmd << "addr2line -e '" << selfPath() << "' 0x" << std::hex << VelmarTest::fileAddressOf(reinterpret_cast<const void*>(address))
            << " | sed 's/ (discriminator.*//' | tr -d '\\n'";
        EXPECT_EQ(printed, runShell(cmd.str()));
    }
    EXPECT_GE(cache.GetLookupSet().GetSymbolFileCount(), 1u);
    // Discovery ran once: removing the readers does not start it again.
    cache.GetLookupSet().RemoveAllSymbolFiles();
    const char* texts[kARTCount];
    int values[kARTCount];
    EXPECT_EQ(cache.GetAddressRep(kARTFlagFileLine, addresses[0] + 7, texts, values, true), 0);
    EXPECT_EQ(cache.GetLookupSet().GetSymbolFileCount(), 0u);
}

// A function of this program without line information (the test library is built without it)
// keeps the name its own module's reader found: the readers of the other loaded modules leave
// an address outside their code alone, and no tool is run on their files.
TEST(AddressRepCache, AnotherModulesReaderLeavesTheOwnersNameAlone)
{
    AddressRepCache cache;
    const auto address = reinterpret_cast<std::uint64_t>(&testing::Test::HasFatalFailure) + 1;
    const char* texts[kARTCount];
    int values[kARTCount];
    EXPECT_EQ(cache.GetAddressRep(kARTFlagFileLine | kARTFlagFunction, address, texts, values, true),
              kARTFlagFunction);
    ASSERT_NE(texts[kARTFunction], nullptr);
    EXPECT_STREQ(texts[kARTFunction], "testing::Test::HasFatalFailure()");
    EXPECT_EQ(values[kARTFunction], 1);
    EXPECT_GE(cache.GetLookupSet().GetSymbolFileCount(), 2u) << "this program and its libraries";
}

TEST(NullDisassembler, OneStepPerRange)
{
    NullDisassembler disassembler;
    const unsigned char code[16] = {};
    DisassemblyRecord record;
    EXPECT_EQ(disassembler.Disassemble(code + 4, code + 4, record, 1, 0), code + 4);
    EXPECT_EQ(record.mResultFlags, DisassemblyRecord::kResultRangeDone);
    EXPECT_FALSE(record.mValid);
    EXPECT_STREQ(record.mMnemonic, "");

    EXPECT_EQ(disassembler.Disassemble(code, code + 16, record, 2, 0x1234), code + 16);
    EXPECT_TRUE(record.mValid);
    EXPECT_STREQ(record.mAddress, "00001234");
    EXPECT_STREQ(record.mMnemonic, "Disassember not available");
    EXPECT_EQ(record.mFirstAddress, 0x1234u);
    EXPECT_EQ(record.mOptionFlags, 2u);

    EXPECT_EQ(disassembler.Disassemble(code, code + 16, record, 4, 0x7ff612345678ull), code + 16);
    EXPECT_STREQ(record.mAddress, "00007ff612345678");
    EXPECT_EQ(record.mFirstAddress, 0x1234u);
    EXPECT_EQ(record.mOptionFlags, 6u);
    EXPECT_EQ(disassembler.Disassemble(code, code + 16, record, 0, 0), code + 16);
    EXPECT_EQ(record.mInstructionAddress, reinterpret_cast<std::uintptr_t>(code));
}

} // namespace
