// The Microsoft map reader on a map written by lld-link at test time and on a hand-written map.

#include "support/callstack/MapFileMSVC.h"
#include "helpers/SymbolSample.h"
#include "helpers/TestEnvironment.h"

#include "SymbolFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace Yarro::Callstack;
using VelmarTest::makeTempDir;
using VelmarTest::runShell;

using namespace SymbolFixtures;

namespace {

// Every public of the code section answers at its address and just before the next one, at the
// map's preferred address and at another base.
TEST(MapFileMSVC, LldLinkMap)
{
    const std::string folder = makeTempDir();
    std::string error;
    const std::string object = VelmarTest::buildSymbolSample("clang --target=x86_64-pc-windows-msvc", folder, &error);
    ASSERT_FALSE(object.empty()) << error;
    const std::string map = folder + "/sample.map";
    int rc = -1;
    runShell("lld-link /dll /noentry /nodefaultlib /force:unresolved /map:'" + map + "' /out:'" + folder
                 + "/sample.dll' '" + object + "' /export:plainCFunction >/dev/null 2>&1",
             &rc);
    ASSERT_EQ(DetectSymbolFileKind(u16(map).c_str()), kSymbolFileKindMapMSVC);

    // " 0001:00000010       ?area@Base@Sample@@UEBAHXZ 0000000180001010     s.obj"
    std::vector<std::pair<std::uint64_t, std::string>> publics;
    std::ifstream in(map);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string where, name, address;
        if (fields >> where >> name >> address && where.compare(0, 5, "0001:") == 0 && address.size() == 16
            && address.find_first_not_of("0123456789abcdef") == std::string::npos)
            publics.emplace_back(std::stoull(address, nullptr, 16), name);
    }
    ASSERT_GT(publics.size(), 20u);
    // The static symbols follow the publics; the reader takes both.
    std::stable_sort(publics.begin(), publics.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    MapFileMSVC reader;
    reader.SetOption(kSFOptionOffline, 1);
    ASSERT_TRUE(reader.Init(u16(map).c_str(), false));
    EXPECT_EQ(reader.GetPreferredLoadAddress(), 0x180000000u);
    for (std::uint64_t base : {std::uint64_t(0x180000000), std::uint64_t(0x7FF600000000)}) {
        if (base != 0x180000000)
            reader.SetBaseAddress(base);
        for (std::size_t i = 0; i < publics.size(); ++i) {
            char expected[2600];
            FormatSymbolName(publics[i].second.c_str(), expected, sizeof expected, kSymbolNameStyleMSVC);
            const std::uint64_t at = publics[i].first - 0x180000000 + base;
            // Several publics may share an address: the first listed is named.
            if (i > 0 && publics[i - 1].first == publics[i].first)
                continue;
            const Answer a = ask(reader, at);
            EXPECT_EQ(a.found, kARTFlagFunction) << publics[i].second;
            EXPECT_EQ(a.name, expected) << publics[i].second;
            EXPECT_EQ(a.offset, 0);
            if (i + 1 < publics.size() && publics[i + 1].first > publics[i].first + 1) {
                const Answer b = ask(reader, at + (publics[i + 1].first - publics[i].first - 1));
                EXPECT_EQ(b.name, expected);
                EXPECT_EQ(b.offset, static_cast<int>(publics[i + 1].first - publics[i].first - 1));
            }
        }
    }
}

// Lazy mode reads the publics only as far as a look-up needs them, and names each public as full
// mode does.
TEST(MapFileMSVC, LazyModeOnAnLldLinkMap)
{
    const std::string folder = makeTempDir();
    std::string error;
    const std::string object = VelmarTest::buildSymbolSample("clang --target=x86_64-pc-windows-msvc", folder, &error);
    ASSERT_FALSE(object.empty()) << error;
    const std::string map = folder + "/sample.map";
    runShell("lld-link /dll /noentry /nodefaultlib /force:unresolved /map:'" + map + "' /out:'" + folder
             + "/sample.dll' '" + object + "' /export:plainCFunction >/dev/null 2>&1");
    std::vector<std::uint64_t> publics;
    std::ifstream in(map);
    for (std::string line; std::getline(in, line) && line.find("Static symbols") == std::string::npos;) {
        std::istringstream fields(line);
        std::string where, name, address;
        if (fields >> where >> name >> address && where.compare(0, 5, "0001:") == 0 && address.size() == 16)
            publics.push_back(std::stoull(address, nullptr, 16));
    }
    ASSERT_GT(publics.size(), 20u);

    MapFileMSVC full, lazy;
    for (MapFileMSVC* reader : {&full, &lazy}) {
        reader->SetOption(kSFOptionOffline, 1);
        ASSERT_TRUE(reader->Init(u16(map).c_str(), false));
    }
    lazy.Shutdown();
    lazy.SetOption(kSFOptionLazyLoad, 1);
    ASSERT_TRUE(lazy.Init(u16(map).c_str(), false));
    EXPECT_TRUE(lazy.IsLazy());
    EXPECT_EQ(lazy.GetIndexSize(), 1u); // the first code public only
    EXPECT_EQ(lazy.GetSymbolCount(), 0u);
    EXPECT_EQ(ask(lazy, publics.front() + 1).name, ask(full, publics.front() + 1).name);
    EXPECT_LE(lazy.GetIndexSize(), 2u);
    for (std::uint64_t address : publics) {
        SCOPED_TRACE(std::to_string(address));
        const Answer expected = ask(full, address);
        const Answer answer = ask(lazy, address);
        EXPECT_EQ(answer.found, expected.found);
        EXPECT_EQ(answer.name, expected.name);
        EXPECT_EQ(answer.offset, expected.offset);
    }
    // Every public line, and the record that closes the index.
    EXPECT_LE(lazy.GetIndexSize(), publics.size() + 1);
    EXPECT_EQ(ask(lazy, publics.back() + 100000000).found, 0); // beyond the range lazy mode accepts
}

TEST(MapFileMSVC, HandWritten)
{
    const std::string folder = makeTempDir();
    const std::string map = folder + "/app.map";
    std::ofstream(map) << " app\n\n Timestamp is 5f000000 (Sat)\n\n Preferred load address is 00400000\n\n"
                          " Start         Length     Name                   Class\n"
                          " 0001:00000000 00001000H .text                   CODE\n"
                          " 0002:00000000 00000100H .rdata                  DATA\n\n"
                          "  Address         Publics by Value              Rva+Base       Lib:Object\n\n"
                          " 0001:00000010       ?get@Klass@@QAEHXZ         00401010 f   a.obj\n"
                          " 0001:00000100       Label_1                    00401100     a.obj\n"
                          " 0001:00000200       _cfunc                     00401200 f   a.obj\n"
                          " 0002:00000000       ?table@@3PAHA              00402000     a.obj\n\n"
                          " entry point at        0001:00000010\n\n"
                          "Line numbers for C:\\src\\dir/a.obj(C:\\src\\proj\\klass.cpp) segment .text\n\n"
                          "    12 0001:00000010    13 0001:00000018    14 0001:00000030\n"
                          "    20 0001:00000200\n";
    MapFileMSVC reader;
    reader.SetOption(kSFOptionOffline, 1);
    reader.SetBaseAddress(0x10000000);
    ASSERT_TRUE(reader.Init(u16(map).c_str(), false));
    const struct {
        std::uint64_t address;
        int found;
        const char* name;
        int offset;
        const char* file;
        int line;
    } cases[] = {
        {0x10001015, 3, nullptr, 5, "klass.cpp", 12},
        {0x10001030, 3, nullptr, 0x20, "klass.cpp", 14},
        // A label names the function before it.
        {0x10001104, 3, nullptr, 0xEF, "klass.cpp", 14},
        {0x10001201, 3, "_cfunc", 1, "klass.cpp", 20},
        // A public of a data segment is never named: the code symbol before it is.
        {0x10002004, 3, "_cfunc", 0xE04, "klass.cpp", 20},
        {0x1000000F, 0, "", 0, "", 0},
        {0x10001200 + 10000, 0, "", 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.address));
        const Answer a = ask(reader, c.address);
        char expected[256];
        FormatSymbolName("?get@Klass@@QAEHXZ", expected, sizeof expected, kSymbolNameStyleMSVC);
        EXPECT_EQ(a.found, c.found);
        EXPECT_EQ(a.name, c.name ? c.name : expected); // null: the undecorated Klass::get
        EXPECT_EQ(a.offset, c.offset);
        EXPECT_EQ(a.file, c.file);
        EXPECT_EQ(a.line, c.line);
    }
    // Lazy mode answers as full mode; after Shutdown the base is forgotten and the map's own is used.
    MapFileMSVC lazy;
    lazy.SetOption(kSFOptionOffline, 1);
    lazy.SetOption(kSFOptionLazyLoad, 1);
    ASSERT_TRUE(lazy.Init(u16(map).c_str(), true));
    EXPECT_EQ(ask(lazy, 0x401015).offset, 5);
    lazy.Shutdown();
    EXPECT_EQ(lazy.GetBaseAddress(), kBaseAddressUnspecified);
    EXPECT_EQ(ask(lazy, 0x401201).name, "_cfunc");
}

} // namespace
