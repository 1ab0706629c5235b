// The external symbol tool: its two output forms, its arguments, and the system's addr2line run
// on real files, through the ELF reader when its own sections give nothing.

#include "support/callstack/DWARF3File.h"
#include "support/callstack/ExternalToolLookup.h"

#include "SymbolFixtures.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>
#include <ctime>

using namespace Yarro::Callstack;
using namespace SymbolFixtures;

namespace {

struct Parsed {
    int found;
    std::string texts[kARTCount];
    int values[kARTCount];
};

Parsed parse(bool sdk, const std::string& output)
{
    FixedString8 texts[kARTCount];
    int values[kARTCount] = {-7, -7, -7, -7};
    texts[kARTSource].assign("kept?");
    Parsed parsed{sdk ? ExternalTool::ParseSdkOutput(output, texts, values)
                      : ExternalTool::ParseGnuOutput(output, texts, values),
                  {},
                  {}};
    for (int i = 0; i < kARTCount; ++i) {
        parsed.texts[i] = texts[i].c_str();
        parsed.values[i] = values[i];
    }
    return parsed;
}

// A small program with one function of known lines, its debug information compressed and its
// symbol table removed: the reader's own sections give nothing, addr2line still reads it.
struct Program {
    std::string folder, path, source;
    std::uint64_t function = 0;
};

Program buildProgram()
{
    Program program;
    program.folder = VelmarTest::makeTempDir("tool");
    program.source = program.folder + "/target.c";
    // Enough code that every debug section is worth compressing.
    std::string source = "int toolTarget(int x)\n{\n    int y = x * 3;\n    return y + 1;\n}\n";
    for (int i = 0; i < 60; ++i)
        source += "int filler" + std::to_string(i) + "(int x)\n{\n    return x + " + std::to_string(i) + ";\n}\n";
    writeFile(program.source, source + "int main(void) { return toolTarget(2); }\n");
    program.path = program.folder + "/target";
    int rc = -1;
    const std::string log = VelmarTest::runShell("cc -g -O0 -no-pie -o '" + program.path + "' '" + program.source
                                                     + "' 2>&1",
                                                 &rc);
    EXPECT_EQ(rc, 0) << log;
    program.function = std::strtoull(
        VelmarTest::runShell("nm '" + program.path + "' | awk '$3 == \"toolTarget\" { print $1 }'").c_str(), nullptr, 16);
    EXPECT_NE(program.function, 0u);
    VelmarTest::runShell("objcopy --strip-all --keep-section='.debug_*' --compress-debug-sections=zlib '"
                             + program.path + "' 2>&1",
                         &rc);
    EXPECT_EQ(rc, 0);
    return program;
}

// addr2line's own two lines for one address.
std::string addr2line(const std::string& file, std::uint64_t address)
{
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
    return VelmarTest::runShell("addr2line -f -e '" + file + "' " + hex);
}

std::string signedContainer(const std::string& elf, const std::string& path)
{
    std::string bytes = std::string("SCE\0", 4) + std::string(12, '\0');
    const std::uint64_t offset = 0x100;
    for (int i = 7; i >= 0; --i)
        bytes.push_back(static_cast<char>((offset >> (8 * i)) & 0xFF));
    bytes.resize(offset, '\0');
    bytes += readFile(elf);
    writeFile(path, bytes);
    return path;
}

void setAge(const std::string& path, long seconds)
{
    const timeval when[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ::utimes(path.c_str(), when);
}

long age(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return static_cast<long>(std::time(nullptr) - info.st_mtime);
}

} // namespace

TEST(ExternalTool, GnuOutput)
{
    struct Case {
        const char* output;
        int found;
        const char* function;
        const char* file;
        int line;
    };
    const Case cases[] = {
        {"??\n??:0\n", 0, "??", "??", 0},
        {"main\nC:\\src\\a.c:42\n", kARTFlagFunction | kARTFlagFileLine, "main", "C:\\src\\a.c", 42},
        {"f\r\n/src/a.c:12 (discriminator 3)\r\n", kARTFlagFunction | kARTFlagFileLine, "f", "/src/a.c", 12},
        {".g\nsrc\\/b.c:7\n", kARTFlagFunction | kARTFlagFileLine, "g", "src\\b.c", 7}, // "\/" and a leading '.'
        {"h\nno-colon\n", kARTFlagFunction | kARTFlagFileLine, "h", "no-colon", 0},
        {"", 0, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const Parsed parsed = parse(false, c.output);
        EXPECT_EQ(parsed.found, c.found);
        EXPECT_EQ(parsed.texts[kARTFunction], c.function);
        EXPECT_EQ(parsed.values[kARTFunction], 0);
        EXPECT_EQ(parsed.texts[kARTFileLine], c.file);
        EXPECT_EQ(parsed.values[kARTFileLine], c.line);
        EXPECT_EQ(parsed.texts[kARTSource], "kept?"); // the GNU form leaves the rest alone
    }
}

TEST(ExternalTool, ConsoleSdkOutput)
{
    const Parsed full = parse(true, "Address:  0x0001a2b0\n"
                                    "Directory: /home/build/src\n"
                                    "File Name: \t main.cpp \n"
                                    "Line Number: 77\n"
                                    "Symbol: Game::Tick()\n");
    EXPECT_EQ(full.found, kARTFlagAddress | kARTFlagFileLine | kARTFlagFunction);
    EXPECT_EQ(full.texts[kARTAddress], "0x0001a2b0");
    EXPECT_EQ(full.values[kARTAddress], 0x1a2b0);
    EXPECT_EQ(full.texts[kARTFileLine], "\\home\\build\\src\\main.cpp");
    EXPECT_EQ(full.values[kARTFileLine], 77);
    EXPECT_EQ(full.texts[kARTFunction], "Game::Tick()");
    EXPECT_EQ(full.texts[kARTSource], "");
    EXPECT_EQ(full.values[kARTSource], 0);

    // Line 0 gives no file and line; an address beyond 31 bits keeps the largest integer; no
    // colons give no texts.
    const Parsed partial = parse(true, "Address: 0xffffffff0\nDirectory: d\nFile Name: f.c\nLine Number: 0\nSymbol:\n");
    EXPECT_EQ(partial.found, kARTFlagAddress);
    EXPECT_EQ(partial.values[kARTAddress], INT32_MAX);
    EXPECT_EQ(partial.texts[kARTFileLine], "d\\f.c");
    EXPECT_EQ(parse(true, "nothing\nat\nall\n").found, 0);
}

TEST(ExternalTool, ArgumentsAndErrorMarkers)
{
    EXPECT_EQ(ExternalTool::FormatArguments(false, u"/a/b.elf", 0x1234), u" -f -e \"/a/b.elf\" 0x00001234");
    EXPECT_EQ(ExternalTool::FormatArguments(false, u"/a/b.elf", 0x123456789abULL),
              u" -f -e \"/a/b.elf\" 0x00000123456789ab");
    EXPECT_EQ(ExternalTool::FormatArguments(true, u"/a/b.elf", 0xFFFFFFFFULL), u" -i \"/a/b.elf\" -a2l 0xffffffff");
    EXPECT_TRUE(ExternalTool::HasErrorMarker(false, "addr2line: x: File format not recognized\n"));
    EXPECT_TRUE(ExternalTool::HasErrorMarker(true, "ERROR: no such file\n"));
    EXPECT_FALSE(ExternalTool::HasErrorMarker(true, "addr2line: error: x\n")); // the other form's marker
    EXPECT_FALSE(ExternalTool::HasErrorMarker(false, "main\n/a.c:3\n"));
}

TEST(ExternalTool, ToolFolderIsTheAccountsOwn)
{
    const std::string writable = VelmarTest::makeTempDir("open");
    ::chmod(writable.c_str(), 0777);
    // The folder is the caller's own and only it may enter it; one of another account, or a link,
    // is not used (so no copy is made there).
    const std::string folder = ExternalTool::ToolFolder();
    ASSERT_FALSE(folder.empty());
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << "the tests run as root";
    EXPECT_EQ(ExternalTool::ToolFolder(), "");
    EXPECT_EQ(ExternalTool::ElfCopy("/x/game.self", ExternalTool::ToolFolder()), "");
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
    const std::string real = folder.substr(0, folder.size() - 1);
    ASSERT_EQ(::rename(real.c_str(), (real + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink(writable.c_str(), real.c_str()), 0);
    EXPECT_EQ(ExternalTool::ToolFolder(), "");
    ::unlink(real.c_str());
    ASSERT_EQ(::rename((real + ".moved").c_str(), real.c_str()), 0);
    EXPECT_EQ(ExternalTool::ToolFolder(), folder);
}

TEST(ExternalTool, AnswersLikeAddr2lineWhereTheReaderHasNothing)
{
    const Program program = buildProgram();
    ASSERT_NE(program.function, 0u);
    const std::uint64_t address = program.function + 8;
    const std::string expected = addr2line(program.path, address);
    ASSERT_EQ(expected.substr(0, expected.find('\n')), "toolTarget");

    DWARF3File reader;
    ASSERT_TRUE(reader.Init(u16(program.path).c_str(), true));
    const Answer answer = ask(reader, address);
    EXPECT_EQ(answer.found, kARTFlagFunction | kARTFlagFileLine);
    EXPECT_EQ(answer.name + "\n" + answer.file + ":" + std::to_string(answer.line) + "\n", expected);
    EXPECT_EQ(answer.file, program.source);

    // A file the tool cannot read answers nothing (the tool's own complaint is no answer).
    DWARF3File missing;
    ASSERT_TRUE(missing.Init(u"/nonexistent/program", true));
    EXPECT_EQ(ask(missing, address).found, 0);
}

TEST(ExternalTool, SignedContainerIsCopiedOnceWithinTenMinutes)
{
    const Program program = buildProgram();
    ASSERT_NE(program.function, 0u);
    const std::string container = signedContainer(program.path, program.folder + "/game.self");
    const std::string copy = ExternalTool::ToolFolder() + "game.elf";
    ::unlink(copy.c_str());

    DWARF3File reader;
    ASSERT_TRUE(reader.Init(u16(container).c_str(), true));
    const Answer answer = ask(reader, program.function + 8);
    EXPECT_EQ(answer.name, "toolTarget");
    EXPECT_TRUE(readFile(copy) == readFile(program.path)) << copy;

    // Within 600 s the copy is used again as it stands; older, it is made anew.
    setAge(copy, 500);
    EXPECT_EQ(ask(reader, program.function + 8).name, "toolTarget");
    EXPECT_GE(age(copy), 499);
    setAge(copy, 700);
    EXPECT_EQ(ask(reader, program.function + 8).name, "toolTarget");
    EXPECT_LT(age(copy), 60);
}

// A tool put into the tool folder by other means runs while no other account could have chosen or
// changed it, for root and for an ordinary account alike; the packaged tool is unpacked only when
// the folder holds none.
TEST(ExternalTool, ToolInTheToolFolderRunsOnlyWhileOnlyItsAccountMayChangeIt)
{
    struct Case {
        const char* name;
        unsigned toolMode;
        bool otherOwner; // the tool belongs to another account than the one looking up
        bool runs;
        bool link = false; // the tool's name is a link to a system program
    };
    const Case cases[] = {
        {"the account's own", 0755, false, true},
        {"owner-only", 0700, false, true},
        {"group-writable", 0775, false, false},
        {"writable by all", 0757, false, false},
        {"not runnable", 0644, false, false},
        {"another account's", 0755, true, false},
        {"a link", 0755, false, false, true},
    };
    // An ELF file whose own sections answer nothing, where every account may read it.
    const Program program = buildProgram();
    ASSERT_NE(program.function, 0u);
    const std::string source = VelmarTest::makeSharedTempDir() + "/target";
    writeFile(source, readFile(program.path));
    ::chmod(source.c_str(), 0644);
    // The look-up runs as root here and as nobody in a child, each in its own tool folder.
    for (const bool asNobody : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (asNobody ? " (nobody)" : " (root)"));
            if (c.otherOwner && asNobody)
                continue; // nobody cannot give a file away; root's side covers it
            VelmarTest::expectPassInChild(
                [&] {
                    const std::string folder = ExternalTool::ToolFolder();
                    ASSERT_FALSE(folder.empty());
                    const std::string tool = folder + ExternalTool::kPackagedTool;
                    ::unlink(tool.c_str());
                    writeFile(tool, "#!/bin/sh\necho planted; echo /planted.c:7\n");
                    ASSERT_EQ(::chmod(tool.c_str(), c.toolMode), 0);
                    if (c.link) {
                        ::unlink(tool.c_str());
                        ASSERT_EQ(::symlink("/bin/echo", tool.c_str()), 0);
                    }
                    if (c.otherOwner)
                        ASSERT_EQ(::chown(tool.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
                    DWARF3File reader;
                    ASSERT_TRUE(reader.Init(u16(source).c_str(), true));
                    const Answer answer = ask(reader, program.function + 8);
                    EXPECT_EQ(answer.found != 0, c.runs);
                    if (c.runs) {
                        EXPECT_EQ(answer.name, "planted");
                        EXPECT_EQ(answer.file, "/planted.c");
                        EXPECT_EQ(answer.line, 7);
                    }
                    ::unlink(tool.c_str());
                },
                asNobody ? VelmarTest::nobodyUid() : static_cast<uid_t>(-1),
                asNobody ? VelmarTest::nobodyGid() : static_cast<gid_t>(-1));
        }
    }
}

TEST(ExternalTool, CarriedPackageUnpacksIntoARunnableTool)
{
    const std::string folder = ExternalTool::ToolFolder();
    ASSERT_FALSE(folder.empty());
    const std::string tool = folder + ExternalTool::kPackagedTool;
    ::unlink(tool.c_str());
    ASSERT_TRUE(ExternalTool::UnpackToolPackage(folder));
    struct stat info {};
    ASSERT_EQ(::lstat(tool.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(info.st_mode & 022, 0u);
    EXPECT_EQ(readFile(folder + ExternalTool::kToolPackageFile).compare(0, 4, "MSCF"), 0);

    // A tool there already is kept as it is.
    writeFile(tool, "#!/bin/sh\n");
    ASSERT_TRUE(ExternalTool::UnpackToolPackage(folder));
    EXPECT_EQ(readFile(tool), "#!/bin/sh\n");
    ::unlink(tool.c_str());
}
