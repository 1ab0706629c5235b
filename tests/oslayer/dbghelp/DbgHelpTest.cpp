// The symbol engine on the symbol sample's program database, against llvm-pdbutil's view of it:
// every function and line record, the public symbols, the loading rules and damaged files.

#include "oslayer/DbgHelp.h"
#include "oslayer/ErrorMapping.h"

#include "helpers/SymbolSample.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace oslayer;

namespace {

constexpr std::uint64_t kBase = 0x180000000;

const VelmarTest::SamplePdb& fixture() { return VelmarTest::samplePdb(); }

// A symbol context with the fixture loaded at `base`.
struct Context {
    explicit Context(std::uint64_t base, const std::string& pdb = fixture().path)
    {
        EXPECT_TRUE(SymInitialize(this, nullptr, false));
        loaded = SymLoadModule64(this, nullptr, pdb.c_str(), nullptr, base, 0);
    }
    ~Context() { SymCleanup(this); }
    std::uint64_t loaded = 0;
};

} // namespace

TEST(DbgHelp, EveryFunctionAndLineAsLlvmPdbutilShowsThem)
{
    const auto& f = fixture();
    ASSERT_FALSE(f.reference.functions.empty()) << "no program database";
    ASSERT_FALSE(f.path.empty());
    ASSERT_GT(f.reference.functions.size(), 20u);
    ASSERT_GT(f.reference.lines.size(), 20u);
    Context context(kBase);
    ASSERT_EQ(context.loaded, kBase);
    for (const auto& function : f.reference.functions) {
        for (std::uint32_t k : {0u, function.size - 1}) {
            SCOPED_TRACE(function.name + " +" + std::to_string(k));
            SYMBOL_INFO symbol;
            symbol.MaxNameLen = 2048;
            std::uint64_t displacement = 99;
            ASSERT_TRUE(SymFromAddr(&context, kBase + function.rva + k, &displacement, &symbol));
            EXPECT_EQ(symbol.Tag, SymTagFunction);
            EXPECT_EQ(symbol.Name, function.name);
            EXPECT_EQ(displacement, k);
            EXPECT_EQ(symbol.Address, kBase + function.rva);
        }
    }
    for (const auto& row : f.reference.lines) {
        SCOPED_TRACE(std::to_string(row.rva));
        IMAGEHLP_LINE64 line;
        DWORD displacement = 99;
        ASSERT_TRUE(SymGetLineFromAddr64(&context, kBase + row.rva, &displacement, &line));
        EXPECT_EQ(line.FileName, row.file);
        EXPECT_EQ(line.LineNumber, row.line);
        EXPECT_EQ(displacement, 0u);
    }
    // Past the end of a function's code no line answers.
    IMAGEHLP_LINE64 line;
    EXPECT_FALSE(SymGetLineFromAddr64(&context, kBase + f.reference.lines.back().end, nullptr, &line));
}

TEST(DbgHelp, PublicSymbolsKeepTheirDecoratedNames)
{
    const auto& f = fixture();
    ASSERT_FALSE(f.reference.functions.empty()) << "no program database";
    Context context(kBase);
    int data = 0;
    for (const auto& pub : f.reference.publics) {
        if (pub.function)
            continue;
        SCOPED_TRACE(pub.name);
        SYMBOL_INFO symbol;
        symbol.MaxNameLen = 2048;
        std::uint64_t displacement = 99;
        ASSERT_TRUE(SymFromAddr(&context, kBase + pub.rva, &displacement, &symbol));
        EXPECT_EQ(symbol.Tag, SymTagPublicSymbol);
        EXPECT_EQ(displacement, 0u);
        // Of several publics at one address, any one is right.
        bool listed = false;
        for (const auto& other : f.reference.publics)
            listed = listed || (other.rva == pub.rva && other.name == symbol.Name);
        EXPECT_TRUE(listed) << symbol.Name;
        ++data;
    }
    EXPECT_GT(data, 0);
    // Nothing lies at or below image offset 0x100: the probe of a guessed base finds nothing.
    IMAGEHLP_SYMBOL64 probe;
    probe.MaxNameLength = 2048;
    EXPECT_FALSE(SymGetSymFromAddr64(&context, kBase + 0x100, nullptr, &probe));
}

TEST(DbgHelp, LoadingRules)
{
    Context context(0x1000);
    ASSERT_EQ(context.loaded, 0x1000u);
    // The same base again: 0 with last error 0, DbgHelp's answer for a module already there.
    EXPECT_EQ(SymLoadModule64(&context, nullptr, fixture().path.c_str(), nullptr, 0x1000, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(SymUnloadModule64(&context, 0x1000));
    EXPECT_FALSE(SymUnloadModule64(&context, 0x1000));
    EXPECT_FALSE(SymInitialize(&context, nullptr, false)); // one context per handle
    EXPECT_EQ(SymLoadModule64(nullptr, nullptr, fixture().path.c_str(), nullptr, 0x1000, 0), 0u);
}

TEST(DbgHelp, DamagedAndForeignFilesFindNothing)
{
    const std::string folder = VelmarTest::makeTempDir("damaged");
    std::ifstream in(fixture().path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 4096u);
    std::string msf8 = bytes;
    msf8.replace(0, 24, "Microsoft C/C++ MSF 8.00");
    std::string flipped = bytes;
    for (std::size_t i = 0; i < flipped.size(); i += 61)
        flipped[i] = static_cast<char>(~flipped[i]);
    const struct {
        const char* name;
        std::string content;
        bool loads;
    } cases[] = {
        {"msf8.pdb", msf8, false},
        {"truncated.pdb", bytes.substr(0, bytes.size() / 2), false},
        {"header.pdb", bytes.substr(0, 40), false},
        {"flipped.pdb", flipped, true}, // whatever it reads, it answers without a crash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.content;
        Context context(kBase, path);
        if (!c.loads) {
            EXPECT_EQ(context.loaded, 0u);
        }
        SYMBOL_INFO symbol;
        symbol.MaxNameLen = 2048;
        IMAGEHLP_LINE64 line;
        for (std::uint64_t address = kBase; address < kBase + 0x3000; address += 0x10) {
            SymFromAddr(&context, address, nullptr, &symbol);
            SymGetLineFromAddr64(&context, address, nullptr, &line);
        }
    }
    Context missing(kBase, folder + "/absent.pdb");
    EXPECT_EQ(missing.loaded, 0u);
}
