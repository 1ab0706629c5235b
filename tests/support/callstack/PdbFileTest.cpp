// The program-database reader on the symbol sample's PDB, written by lld-link at test time, with
// llvm-pdbutil's view of it as the reference.

#include "support/callstack/PDBFile.h"

#include "SymbolFixtures.h"
#include "helpers/SymbolSample.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace Yarro::Callstack;
using namespace SymbolFixtures;

namespace {

constexpr std::uint64_t kBase = 0x180000000;

const VelmarTest::SamplePdb& pdb() { return VelmarTest::samplePdb(); }

std::string undecorated(const std::string& name)
{
    char text[2049];
    FormatSymbolName(name.c_str(), text, sizeof text, kSymbolNameStyleMSVC);
    return text;
}

} // namespace

TEST(PdbFile, EveryFunctionAndLineAtItsBase)
{
    const auto& p = pdb();
    ASSERT_FALSE(p.reference.functions.empty()) << "no program database";
    ASSERT_FALSE(p.path.empty());
    ASSERT_GT(p.reference.functions.size(), 20u);
    PDBFile reader;
    reader.SetOption(kSFOptionOffline, 1);
    reader.SetBaseAddress(kBase);
    ASSERT_TRUE(reader.Init(u16(p.path).c_str(), true));
    EXPECT_EQ(reader.GetBaseAddress(), kBase);
    for (const auto& function : p.reference.functions) {
        for (std::uint32_t k : {0u, function.size / 2, function.size - 1}) {
            SCOPED_TRACE(function.name + " +" + std::to_string(k));
            const Answer answer = ask(reader, kBase + function.rva + k);
            EXPECT_TRUE(answer.found & kARTFlagFunction);
            EXPECT_EQ(answer.name, undecorated(function.name));
            EXPECT_EQ(answer.offset, static_cast<int>(k));
        }
    }
    for (const auto& row : p.reference.lines) {
        SCOPED_TRACE(std::to_string(row.rva));
        const Answer answer = ask(reader, kBase + row.rva);
        EXPECT_EQ(answer.found, kARTFlagFunction | kARTFlagFileLine);
        EXPECT_EQ(answer.file, row.file);
        EXPECT_EQ(answer.line, static_cast<int>(row.line));
    }
    // Moved to another base, it answers there.
    reader.SetBaseAddress(0x7FF600000000);
    EXPECT_EQ(ask(reader, 0x7FF600000000 + p.reference.functions[0].rva).name, undecorated(p.reference.functions[0].name));
    EXPECT_EQ(ask(reader, kBase + p.reference.functions[0].rva).found, 0);
}

TEST(PdbFile, BasesGuessedAndZero)
{
    const auto& p = pdb();
    ASSERT_FALSE(p.reference.functions.empty()) << "no program database";
    const auto& first = p.reference.functions.front();
    {
        // Nothing lies in the first 256 bytes of the image: every guess but the last is left.
        PDBFile reader;
        reader.SetOption(kSFOptionOffline, 1);
        ASSERT_TRUE(reader.Init(u16(p.path).c_str(), true));
        EXPECT_EQ(reader.GetBaseAddress(), 0x140000000u);
        EXPECT_EQ(ask(reader, 0x140000000 + first.rva).name, undecorated(first.name));
    }
    {
        // Base 0 loads at 0x1000, and a look-up of an image offset asks 0x1000 above it.
        PDBFile reader;
        reader.SetOption(kSFOptionOffline, 1);
        reader.SetBaseAddress(0);
        ASSERT_TRUE(reader.Init(u16(p.path).c_str(), true));
        EXPECT_EQ(reader.GetBaseAddress(), 0x1000u);
        EXPECT_EQ(ask(reader, first.rva).name, undecorated(first.name));
        EXPECT_EQ(ask(reader, first.rva + 1).offset, 1);
        // Shutdown ends the context; a second Init opens a new one.
        reader.Shutdown();
        EXPECT_EQ(ask(reader, first.rva).found, 0);
        ASSERT_TRUE(reader.Init(u16(p.path).c_str(), true));
        EXPECT_EQ(ask(reader, first.rva).name, undecorated(first.name));
    }
}

TEST(PdbFile, ThroughTheSetAndOnDamagedFiles)
{
    const auto& p = pdb();
    ASSERT_FALSE(p.reference.functions.empty()) << "no program database";
    AddressRepLookupSet set;
    ASSERT_TRUE(set.AddSymbolFile(u16(p.path).c_str(), kBase, true));
    FixedString8 texts[kARTCount];
    int values[kARTCount] = {};
    EXPECT_TRUE(set.GetAddressRep(kARTFlagFunction, kBase + p.reference.functions.back().rva, texts, values)
                & kARTFlagFunction);
    EXPECT_EQ(std::string(texts[kARTFunction].c_str()), undecorated(p.reference.functions.back().name));

    const std::string bytes = readFile(p.path);
    std::string flipped = bytes;
    for (std::size_t i = 0; i < flipped.size(); i += 53)
        flipped[i] = static_cast<char>(~flipped[i]);
    const std::string folder = VelmarTest::makeTempDir("damaged");
    for (const std::string& content : {bytes.substr(0, bytes.size() / 3), flipped}) {
        const std::string path = folder + "/damaged.pdb";
        writeFile(path, content);
        PDBFile reader;
        reader.SetOption(kSFOptionOffline, 1);
        reader.SetBaseAddress(kBase);
        EXPECT_TRUE(reader.Init(u16(path).c_str(), true)); // the context opens; the module may not
        for (const auto& function : p.reference.functions)
            ask(reader, kBase + function.rva);
    }
}

// A function named "Label_..." is never shown: the look-up moves to the byte before it, in the
// padding after the function before, which its public symbol names.
TEST(PdbFile, LabelsNameTheCodeBeforeThem)
{
    const std::string folder = VelmarTest::makeTempDir("label");
    writeFile(folder + "/label.cpp", "extern \"C\" int before(int x)\n{\n    return x * 7;\n}\n"
                                     "extern \"C\" int Label_1(int x)\n{\n    return x + 1;\n}\n");
    int rc = -1;
    const std::string log = VelmarTest::runShell(
        "cd '" + folder + "' && clang --target=x86_64-pc-windows-msvc -g -gcodeview -c -o label.obj label.cpp && "
        "lld-link /dll /noentry /nodefaultlib /debug /pdb:label.pdb /out:label.dll label.obj /export:Label_1 "
        "/export:before 2>&1", &rc);
    ASSERT_EQ(rc, 0) << log;
    const VelmarTest::PdbReference reference = VelmarTest::readPdbReference(folder + "/label.pdb");
    ASSERT_EQ(reference.functions.size(), 2u);
    const auto& before = reference.functions[0];
    const auto& label = reference.functions[1];
    ASSERT_EQ(label.name, "Label_1");
    ASSERT_GT(label.rva, before.rva + before.size); // padding between them

    PDBFile reader;
    reader.SetOption(kSFOptionOffline, 1);
    reader.SetBaseAddress(kBase);
    ASSERT_TRUE(reader.Init(u16(folder + "/label.pdb").c_str(), true));
    const Answer answer = ask(reader, kBase + label.rva + 2);
    EXPECT_EQ(answer.found, kARTFlagFunction); // the byte before has no line: the label's own is dropped
    EXPECT_EQ(answer.name, "before");
    EXPECT_EQ(answer.offset, static_cast<int>(label.rva - 1 - before.rva));
}
