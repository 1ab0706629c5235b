// The undecorator of Microsoft decorated names beside llvm-undname: on the names a Windows
// compiler gives the symbol sample, and on a table of the forms that the sample does not make.

#include "oslayer/ErrorMapping.h"
#include "oslayer/UnDecorateSymbolName.h"

#include "helpers/SymbolSample.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr oslayer::DWORD kReaderFlags = 0x2E0;

bool undecorate(const std::string& name, oslayer::DWORD flags, std::string* text)
{
    char output[4096];
    const oslayer::DWORD count = oslayer::UnDecorateSymbolName(name.c_str(), output, sizeof output, flags);
    if (count == 0)
        return false;
    *text = std::string(output, count);
    return true;
}

std::vector<std::string> sampleNames()
{
    std::set<std::string> names;
    for (const char* target : {"x86_64-pc-windows-msvc", "i686-pc-windows-msvc"}) {
        std::string error;
        const std::string object = VelmarTest::buildSymbolSample(
            std::string("clang --target=") + target, VelmarTest::makeTempDir(target), &error);
        EXPECT_FALSE(object.empty()) << error;
        for (const std::string& name : VelmarTest::definedSymbols("llvm-nm", object))
            names.insert(name);
    }
    return {names.begin(), names.end()};
}

// llvm-undname prints three lines per name: the name, its text (or an error) and a blank line.
std::vector<std::string> referenceTexts(const std::string& options, const std::vector<std::string>& names)
{
    const std::vector<std::string> lines = VelmarTest::filterLines("llvm-undname " + options + " 2>&1", names);
    std::vector<std::string> texts;
    for (size_t i = 1; i < lines.size(); i += 3)
        texts.push_back(lines[i]);
    return texts;
}

// The this-pointer qualifiers after a member function's parameter list.
std::string withoutThisQualifiers(std::string text)
{
    static const std::regex trailing(R"(\)((?: const| volatile| &&| &)+)$)");
    return std::regex_replace(text, trailing, ")");
}

void compareWithReference(const std::vector<std::string>& names, size_t* undecorated)
{
    const std::vector<std::string> complete = referenceTexts("", names);
    const std::vector<std::string> reader = referenceTexts("--no-access-specifier --no-member-type", names);
    ASSERT_EQ(complete.size(), names.size());
    ASSERT_EQ(reader.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::string text, short_;
        const bool ours = undecorate(name, 0, &text);
        const bool oursShort = undecorate(name, kReaderFlags, &short_);
        if (name[0] != '?') {
            EXPECT_EQ(text, name) << "a plain name stays as it is";
            continue;
        }
        ASSERT_EQ(ours, complete[i].rfind("error", 0) != 0) << name << " -> " << complete[i];
        if (!ours)
            continue;
        ++*undecorated;
        EXPECT_EQ(text, complete[i]) << name;
        EXPECT_TRUE(oursShort);
        // Only a member function that is not static has a this-pointer whose qualifiers go.
        const bool hasThis = std::regex_search(complete[i], std::regex("^(public|protected|private): (?!static )"))
                             && complete[i].find('(') != std::string::npos;
        EXPECT_EQ(short_, hasThis ? withoutThisQualifiers(reader[i]) : reader[i]) << name;
        std::printf("%s\n  ours: %s\n  undname: %s\n", name.c_str(), text.c_str(), complete[i].c_str());
    }
}

} // namespace

TEST(UnDecorateSymbolName, SampleNamesReadAsLlvmUndnameReadsThem)
{
    ASSERT_TRUE(VelmarTest::haveProgram("clang"));
    ASSERT_TRUE(VelmarTest::haveProgram("llvm-undname"));
    const std::vector<std::string> names = sampleNames();
    ASSERT_GT(names.size(), 60u);
    size_t undecorated = 0;
    compareWithReference(names, &undecorated);
    EXPECT_GT(undecorated, 60u);
}

TEST(UnDecorateSymbolName, FormsBeyondTheSample)
{
    ASSERT_TRUE(VelmarTest::haveProgram("llvm-undname"));
    const std::vector<std::string> names = {
        // templates, nested ones, integer and pointer arguments, back-references inside them
        "?f@?$V@U?$V@H@@@@QEAAXXZ", "?h@?$I@$0?4@@QEAAXXZ", "?h@?$I@$0BIGKA@@@QEAAXXZ",
        "?g@?$W@$1?gx@@3HA@@QEAAXXZ", "?f@?$P@UQ@N@@U12@@@QEAAXXZ", "?f@?$V@$$BY02H@@QEAAXXZ",
        "?f@?$V@$$CD_K@@QEAAXXZ", "??$maximum@UShape@Sample@@@Sample@@YA?AUShape@0@U10@0@Z",
        // operators, conversion and special members
        "??_UShape@@SAPEAX_K@Z", "??_VShape@@SAXPEAX@Z", "??_EShape@@UEAAPEAXI@Z", "??_0Shape@@QEAAAEAU0@H@Z",
        "??BShape@@QEBAPEBDXZ",
        // tables, literals, namespaces
        "??_7Derived@@6BBase@@@", "??_8Derived@@7B@", "??_C@_06EGAKNPLK@a?7b?$AB?$CCc?$AA@",
        "??_C@_19FINJPIIF@?$AAw?$AAi?$AAd?$AAe?$AA?$AA@",
        "??_C@_0EA@HIPGHECG@this?5is?5a?5rather?5long?5string?5lit@",
        "?s@Q@?A0x3E61F97F@N@@2HA", "?counter@?1??fn_static@@YAHXZ@4HA",
        // function, member and array pointers, references, cv- and ref-qualified members
        "?f@?$V@P6AHD@Z@@QEAAXXZ", "?f@?$V@P8?$V@D@@EBAXH@Z@@QEAAXXZ", "?f@?$V@PEQ?$V@D@@H@@QEAAXXZ",
        "?ptr2d@@YAXPEAPEAHPEAPEAPEAHPEAY134H@Z", "?rref@@YAX$$QEAHAEBHAEBQEAH@Z",
        "?uu@@YAXPEATU@@_N_S_UMOJKCEF@Z", "?en@@YAXW4E1@@W4E2@@@Z", "?vararg@@YAXHZZ",
        "?cv@A@@QECAXXZ", "?c@A@@QEDAXXZ", "?r@A@@QEGBAXXZ", "?rr@A@@QEHAAXXZ",
        "?data@@3PEBHEB", "?data@@3QEAHEA",
    };
    size_t undecorated = 0;
    compareWithReference(names, &undecorated);
    EXPECT_EQ(undecorated, names.size());
}

TEST(UnDecorateSymbolName, OutputBoundsAndFailures)
{
    char output[10];
    EXPECT_EQ(oslayer::UnDecorateSymbolName("A::f", output, sizeof output, kReaderFlags), 4u);
    EXPECT_STREQ(output, "A::f") << "names without \"?\" stay as they are";
    EXPECT_EQ(oslayer::UnDecorateSymbolName("?f@@YAXXZ", output, sizeof output, 0), 9u);
    EXPECT_STREQ(output, "void __cd") << "cut to the size and terminated";
    EXPECT_EQ(oslayer::UnDecorateSymbolName("_plainCFunction", output, sizeof output, 0), 9u);
    EXPECT_STREQ(output, "_plainCFu");

    for (const char* malformed : {"?", "?f@@", "?f@@YAX", "?f@@YAXXZtrailing", "??_C@_0", "?f@@Y@@Z", "?f@@3HAX",
                                  "?f@?$V@@@QEAAXXZ@", "?9@@YAXXZ", "?f@@YAXPEAY0H@Z"}) {
        oslayer::SetLastError(0);
        std::strcpy(output, "xxxxxxxxx");
        EXPECT_EQ(oslayer::UnDecorateSymbolName(malformed, output, sizeof output, 0), 0u) << malformed;
        EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_INVALID_PARAMETER) << malformed;
        EXPECT_STREQ(output, "") << malformed;
    }
    oslayer::SetLastError(0);
    EXPECT_EQ(oslayer::UnDecorateSymbolName("?f@@YAXXZ", output, 0, 0), 0u);
    EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_INVALID_PARAMETER);
}
