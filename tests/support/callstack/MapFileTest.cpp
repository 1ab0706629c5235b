// The sorted-table map readers: GNU ld maps written by ld.bfd at test time (and this program's
// own map, for the load offset by bookmark), and hand-written GNU, Apple and SN maps.

#include "support/callstack/MapFile.h"
#include "helpers/TestEnvironment.h"

#include "SymbolFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace Yarro::Callstack;
using VelmarTest::makeTempDir;
using VelmarTest::runShell;

using namespace SymbolFixtures;

namespace {

TEST(MapFileGCC3, AnswersEveryFunctionOfAnLdMap)
{
    const std::string folder = makeTempDir();
    writeFile(folder + "/main.cpp", "extern \"C\" int plainCFunction(int);\nint main(int c, char**) { return plainCFunction(c); }\n");
    const std::string program = folder + "/sample", map = folder + "/sample.map";
    int rc = -1;
    const std::string log = runShell("g++ -fuse-ld=bfd -O0 -no-pie -w -Wl,--no-demangle -Wl,-Map='" + map + "' -o '" + program + "' '" + folder
                                         + "/main.cpp' '" + sourceDir() + "/tests/helpers/symbols/SymbolSample.cpp' 2>&1",
                                     &rc);
    ASSERT_EQ(rc, 0) << log;
    ASSERT_EQ(DetectSymbolFileKind(u16(map).c_str()), kSymbolFileKindMapGCC);

    AddressRepLookupSet set;
    set.EnableAutoDiscovery(false);
    ASSERT_TRUE(set.AddSymbolFile(u16(map).c_str(), kBaseAddressUnspecified, false));
    int checked = 0;
    std::istringstream nm(runShell("nm -S --defined-only '" + program + "'"));
    for (std::string line; std::getline(nm, line);) {
        std::istringstream in(line);
        std::string address, size, type, name;
        if (!(in >> address >> size >> type >> name) || (type != "T" && type != "W"))
            continue;
        if (name.find("Sample") == std::string::npos && name != "plainCFunction" && name != "main")
            continue;
        const std::uint64_t at = std::stoull(address, nullptr, 16);
        for (std::uint64_t k : {std::uint64_t(0), std::uint64_t(std::stoull(size, nullptr, 16) - 1)}) {
            const Answer a = ask(set, at + k);
            EXPECT_EQ(a.found, kARTFlagFunction) << name;
            EXPECT_EQ(a.name, demangled(name)) << name;
            EXPECT_EQ(a.offset, static_cast<int>(k)) << name;
        }
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

} // namespace

// Global, so that the linker's map lists it.
__attribute__((noinline)) int mapProbeFunction(int x)
{
    return x * 3 + 1;
}

namespace {

// This program's own map (linked with -Map): the bookmark gives the load offset of the PIE.
TEST(MapFileGCC3, ThisProgramThroughTheBookmark)
{
    const char* dir = std::getenv("VELMAR_BINARY_DIR");
    ASSERT_NE(dir, nullptr);
    const std::string map = std::string(dir) + "/tests/support/callstack/callstack_symbols.map";
    MapFileGCC3 reader;
    ASSERT_TRUE(reader.Init(u16(map).c_str(), false));
    const std::uint64_t expectedBase = reinterpret_cast<std::uint64_t>(&YarroCallstackBookmarkFunction);
    EXPECT_NE(reader.GetBaseAddress(), kBaseAddressUnspecified);
    EXPECT_LT(reader.GetBaseAddress(), expectedBase);
    const Answer a = ask(reader, reinterpret_cast<std::uint64_t>(&mapProbeFunction) + 3);
    EXPECT_EQ(a.found, kARTFlagFunction);
    EXPECT_NE(a.name.find("mapProbeFunction()"), std::string::npos) << a.name;
    EXPECT_EQ(a.offset, 3);
    EXPECT_EQ(mapProbeFunction(1), 4);
    // Shutdown forgets the base; the next look-up loads again.
    reader.Shutdown();
    EXPECT_EQ(reader.GetBaseAddress(), kBaseAddressUnspecified);
    EXPECT_EQ(ask(reader, reinterpret_cast<std::uint64_t>(&mapProbeFunction)).name, a.name);
}

TEST(MapFiles, HandWritten)
{
    const std::string folder = makeTempDir();
    const std::string gnu =
        "Memory Configuration\n\n"
        " .text          0x0000000000401000       0x26 /tmp/crt1.o\n"
        "                0x0000000000401000                _start\n"
        " *(.text.unlikely .text.*_unlikely)\n"
        " .text._ZN2ns5Klass3getEv\n"
        "                0x0000000000402000       0x12 /tmp/a.o\n"
        "                0x0000000000402000                _ZN2ns5Klass3getEv\n"
        "                0x0000000000402000                alias_second\n"
        " .data          0x0000000000500000       0x10 /tmp/a.o\n"
        "                0x0000000000500000                dataSymbol\n";
    const std::string apple =
        "# Path: /x/app\n# Arch: x86_64\n# Object files:\n[  0] linker synthesized\n"
        "# Symbols:\n# Address\tSize    \tFile  Name\n"
        "0x100000F20\t0x00000010\t[  1] __ZN2ns5Klass3getEv\n"
        "0x100000F30\t0x00000010\tno bracket here\n"
        "0x100000F40\t0x00000010\t[  1] _main\n"
        "# Dead Stripped Symbols:\n"
        "0x100000F50\t0x00000010\t[  1] _dead\n";
    auto sn = [](const std::string& address, const std::string& out, const std::string& name) {
        std::string l = address;
        l.resize(24, ' ');
        l += out;
        l.resize(48, ' ');
        return l + name + "\n";
    };
    std::string snMap = "Address  Size     Align Out     In      File    Symbol\n";
    snMap += sn("00000000 00000010", ".interp", "");
    snMap += sn("00010000 00000100", ".text", "");
    snMap += sn("00010000 00000040", "", "") .substr(0, 40) + "a.o\n";
    snMap += sn("00010000 00000000", "", "firstFunction");
    snMap += sn("00010040 00000000", "", "_Z6secondv");
    snMap += sn("00010080 00000000", "", "__text_end");
    snMap += sn("00020000 00000100", ".data", "");
    snMap += sn("00020000 00000000", "", "dataSymbol");
    writeFile(folder + "/gnu.map", gnu);
    writeFile(folder + "/apple.map", apple);
    writeFile(folder + "/sn.map", snMap);
    ASSERT_EQ(DetectSymbolFileKind(u16(folder + "/apple.map").c_str()), kSymbolFileKindMapApple);
    ASSERT_EQ(DetectSymbolFileKind(u16(folder + "/sn.map").c_str()), kSymbolFileKindMapSN);

    MapFileGCC3 gnuReader;
    MapFileApple appleReader;
    MapFileSN snReader;
    gnuReader.SetOption(kSFOptionOffline, 1);
    appleReader.SetOption(kSFOptionOffline, 1);
    snReader.SetOption(kSFOptionOffline, 1);
    ASSERT_TRUE(gnuReader.Init(u16(folder + "/gnu.map").c_str(), false));
    ASSERT_TRUE(appleReader.Init(u16(folder + "/apple.map").c_str(), true)); // lazy: loads on first use
    ASSERT_TRUE(snReader.Init(u16(folder + "/sn.map").c_str(), false));
    EXPECT_TRUE(snReader.IsRelative());

    const struct {
        IAddressRepLookupBase* reader;
        std::uint64_t address;
        int found;
        const char* name;
        int offset;
    } cases[] = {
        {&gnuReader, 0x401000, 2, "_start", 0},
        {&gnuReader, 0x402005, 2, "ns::Klass::get()", 5}, // of two at one address, the first written
        {&gnuReader, 0x402000 + 65535, 2, "ns::Klass::get()", 65535},
        {&gnuReader, 0x402000 + 65536, 0, "", 0},
        {&gnuReader, 0x400FFF, 0, "", 0},
        {&gnuReader, 0x500001, 0, "", 0}, // .data is not read
        {&appleReader, 0x100000F25, 2, "ns::Klass::get()", 5},
        {&appleReader, 0x100000F35, 2, "ns::Klass::get()", 0x15}, // the line without ']' is no symbol
        {&appleReader, 0x100000F55, 2, "_main", 0x15},             // nor is a dead-stripped one
        {&snReader, 0x10001, 2, "firstFunction", 1},
        {&snReader, 0x10045, 2, "second()", 5},
        {&snReader, 0x10085, 2, "second()", 0x45},
        {&snReader, 0x20001, 2, "second()", 0xFFC1},
    };
    for (const auto& c : cases) {
        const Answer a = ask(*c.reader, c.address);
        SCOPED_TRACE(std::to_string(c.address));
        EXPECT_EQ(a.found, c.found);
        if (c.found) {
            EXPECT_EQ(a.name, c.name);
            EXPECT_EQ(a.offset, c.offset);
        }
    }
    // A relative SN map counts from its module's base.
    snReader.SetBaseAddress(0x7000000);
    EXPECT_EQ(ask(snReader, 0x7010045).name, "second()");
    EXPECT_EQ(ask(snReader, 0x6FFFFFF).found, 0);
}

// An SN map read lazily: its index grows by object file as look-ups need it, symbols are found by
// their address and size, and the answers inside symbols are those of full mode.
TEST(MapFiles, LazySnMap)
{
    auto sn = [](const std::string& address, const std::string& out, const std::string& file, const std::string& name) {
        std::string l = address;
        l.resize(24, ' ');
        l += out;
        l.resize(40, ' ');
        l += file;
        l.resize(48, ' ');
        return l + name + "\n";
    };
    std::string map = "Address  Size     Align Out     In      File    Symbol\n";
    map += sn("00000000 00000010", ".interp", "", "");
    map += sn("00010000 00000200", ".text", "", "");
    map += sn("00010000 00000100", "", "a.o", "");
    map += sn("00010000 00000040", "", "", "firstFunction");
    map += sn("00010040 000000c0", "", "", "_Z6secondv");
    map += sn("00010100 00000100", "", "b.o", "");
    map += sn("00010100 00000080", "", "", "third");
    map += sn("00010180 00000080", "", "", "fourth");
    map += sn("00020000 00000100", ".data", "", "");
    map += sn("00020000 00000004", "", "", "dataSymbol");
    const std::string path = VelmarTest::makeTempDir("sn") + "/lazy.map";
    writeFile(path, map);

    MapFileSN full, lazy;
    full.SetOption(kSFOptionOffline, 1);
    lazy.SetOption(kSFOptionOffline, 1);
    lazy.SetOption(kSFOptionLazyLoad, 1);
    ASSERT_TRUE(full.Init(u16(path).c_str(), false));
    ASSERT_TRUE(lazy.Init(u16(path).c_str(), false));
    EXPECT_TRUE(lazy.IsLazy());
    EXPECT_EQ(lazy.GetSymbolCount(), 0u);
    // The end of the file is met on the way to "third"; what was indexed still answers after it.
    for (std::uint64_t address : {0x10105, 0x10005, 0x10050, 0x101F0, 0x10100, 0x10040}) {
        SCOPED_TRACE(std::to_string(address));
        const Answer expected = ask(full, address);
        const Answer answer = ask(lazy, address);
        EXPECT_EQ(answer.found, kARTFlagFunction);
        EXPECT_EQ(answer.name, expected.name);
        EXPECT_EQ(answer.offset, expected.offset);
    }
    // Past the last symbol's end, or far beyond the last object, lazy mode names nothing.
    EXPECT_EQ(ask(lazy, 0x10200).found, 0);
    EXPECT_EQ(ask(lazy, 0x40000).found, 0);
    // Shutdown forgets the index; the next look-up reads the file again.
    lazy.Shutdown();
    EXPECT_EQ(ask(lazy, 0x10050).name, "second()");
}

} // namespace
