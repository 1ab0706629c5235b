#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/VersionInfo.h"
#include "oslayer/Utf.h"
#include "helpers/TestEnvironment.h"
#include "helpers/VersionSection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

using namespace oslayer;

namespace {

std::vector<unsigned char> versionBlock(const std::string& path)
{
    const DWORD size = GetFileVersionInfoSizeW(Utf8ToUtf16(path), nullptr);
    std::vector<unsigned char> block(size);
    if (size == 0 || !GetFileVersionInfoW(Utf8ToUtf16(path), 0, size, block.data()))
        block.clear();
    return block;
}

std::string queryString(const std::vector<unsigned char>& block, const std::u16string& subBlock)
{
    const void* value = nullptr;
    unsigned length = 0;
    if (!VerQueryValueW(block.data(), subBlock, &value, &length) || length == 0)
        return "<none>";
    return Utf16ToUtf8(std::u16string(static_cast<const char16_t*>(value), length - 1));
}

std::string versionText(DWORD ms, DWORD ls)
{
    char text[32];
    std::snprintf(text, sizeof text, "%hu.%hu.%hu.%hu", static_cast<unsigned short>(ms >> 16),
                  static_cast<unsigned short>(ms & 0xFFFF), static_cast<unsigned short>(ls >> 16),
                  static_cast<unsigned short>(ls & 0xFFFF));
    return text;
}

// The texts `readelf -p` prints for the section.
std::vector<std::string> readelfStrings(const std::string& path)
{
    std::istringstream out(VelmarTest::runShell("readelf -p .velmar_version '" + path + "'"));
    std::vector<std::string> texts;
    for (std::string line; std::getline(out, line);) {
        const auto close = line.find("]  ");
        if (line.find("  [") == 0 && close != std::string::npos)
            texts.push_back(line.substr(close + 3));
    }
    return texts;
}

} // namespace

TEST(VersionInfo, ReadelfShowsWhatVerQueryValueReturns)
{
    ASSERT_TRUE(VelmarTest::haveProgram("readelf"));
    for (const std::string path : {SETUP_FIXTURE, SERVICE_FIXTURE}) {
        SCOPED_TRACE(path);
        const std::vector<std::string> texts = readelfStrings(path);
        ASSERT_GE(texts.size(), 5u);
        EXPECT_EQ(texts[0], "VelmarVersionInfo/1");
        const std::vector<unsigned char> block = versionBlock(path);
        ASSERT_FALSE(block.empty()) << GetLastError();

        std::map<std::string, std::string> section;
        for (size_t i = 1; i < texts.size(); ++i)
            section[texts[i].substr(0, texts[i].find('='))] = texts[i].substr(texts[i].find('=') + 1);
        for (const auto& [key, value] : section) {
            if (key == "Translation" || key[0] == '@')
                continue;
            EXPECT_EQ(queryString(block, u"\\StringFileInfo\\040904b0\\" + Utf8ToUtf16(key)), value) << key;
        }

        const void* data = nullptr;
        unsigned length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &data, &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(data);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(versionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS), section["FileVersion"]);
        EXPECT_EQ(versionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS), section["ProductVersion"]);

        ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &data, &length));
        ASSERT_EQ(length, 4u);
        std::uint16_t pair[2];
        std::memcpy(pair, data, sizeof pair);
        char key[9];
        std::snprintf(key, sizeof key, "%04x%04x", pair[0], pair[1]);
        EXPECT_EQ(section["Translation"], key);
        EXPECT_EQ(FileRequiresAdministrator(Utf8ToUtf16(path)), section.count("@requestedExecutionLevel") == 1);
    }
    const std::string flags = VelmarTest::runShell(
        "readelf -S -W '" SETUP_FIXTURE "' | awk '$2 == \".velmar_version\" { print $8 }'");
    // Allocated, neither writable nor executable ("o" is the retain mark against garbage collection).
    EXPECT_NE(flags.find('A'), std::string::npos) << flags;
    EXPECT_EQ(flags.find_first_of("WX"), std::string::npos) << flags;
}

TEST(VersionInfo, LookupsCompareWithoutCaseAndMissOtherwise)
{
    const std::vector<unsigned char> block = versionBlock(SERVICE_FIXTURE);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(queryString(block, u"\\STRINGFILEINFO\\040904B0\\escalationprotocolversion"), "2");
    EXPECT_EQ(queryString(block, u"\\StringFileInfo\\040904b0\\OriginalFilename"), "VelmarClientService.exe");
    for (const char16_t* missing : {u"\\StringFileInfo\\040704b0\\FileVersion", u"\\StringFileInfo\\040904b0\\Nope",
                                    u"\\StringFileInfo\\040904b0", u"\\Other"}) {
        EXPECT_EQ(queryString(block, missing), "<none>") << Utf16ToUtf8(missing);
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    std::vector<unsigned char> small(8);
    EXPECT_FALSE(GetFileVersionInfoW(Utf8ToUtf16(SERVICE_FIXTURE), 0, 8, small.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(VersionInfo, FilesWithoutAReadableSectionHaveNone)
{
    std::string original;
    ASSERT_EQ(ReadWholeFile(SETUP_FIXTURE, original), ERROR_SUCCESS);
    ASSERT_GT(original.size(), 64u);
    const std::string dir = VelmarTest::makeTempDir();

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"text", "just text"},
        {"truncated-header", original.substr(0, 40)},
        {"truncated-half", original.substr(0, original.size() / 2)},
    };
    // Header fields of a 64-bit ELF file: e_shoff at 40, e_shentsize at 58, e_shnum at 60,
    // e_shstrndx at 62.
    const auto patched = [&](size_t at, const std::string& value) {
        std::string bytes = original;
        bytes.replace(at, value.size(), value);
        return bytes;
    };
    cases.push_back({"offset-past-end", patched(40, std::string("\xf0\xff\xff\xff\xff\xff\xff\xff", 8))});
    cases.push_back({"entry-too-small", patched(58, std::string("\x01\x00", 2))});
    cases.push_back({"string-table-out-of-range", patched(62, std::string("\xfe\xff", 2))});
    cases.push_back({"extended-index-garbage", patched(62, std::string("\xff\xff", 2))});
    cases.push_back({"big-endian", patched(5, std::string("\x02", 1))});
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        ASSERT_EQ(WriteFileAtomically(path, c.bytes), ERROR_SUCCESS);
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(Utf8ToUtf16(path), nullptr), 0u) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND) << c.name;
    }
    // A real program without the section, and no file at all.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"/proc/self/exe", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSizeW(Utf8ToUtf16(dir + "/missing"), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(VersionInfo, SeveralTranslationsAnswerEachWithItsOwnAndTheSharedValues)
{
    // The setup fixture's section replaced by one with two translations: German first, which
    // lacks "Comments", and English, which has it.
    const std::string program = VelmarTest::makeTempDir() + "/VelmarThinSetupInternal.exe";
    ASSERT_TRUE(VelmarTest::copyWithVersionSection(
        SETUP_FIXTURE, program,
        {"Translation=040704b0,040904b0", "FileVersion=1.2.3.4", "040904b0\\Comments=english",
         "040704b0\\ProductName=Deutsch", "040904b0\\ProductName=English"}));

    const std::vector<unsigned char> block = versionBlock(program);
    ASSERT_FALSE(block.empty());
    const void* pairs = nullptr;
    unsigned length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &pairs, &length));
    ASSERT_EQ(length, 8u);
    std::uint16_t words[4];
    std::memcpy(words, pairs, sizeof words);
    EXPECT_EQ(words[0], 0x0407);
    EXPECT_EQ(words[2], 0x0409);
    EXPECT_EQ(words[3], 0x04b0);

    const struct {
        const char16_t* subBlock;
        const char* expected;
    } cases[] = {
        {u"\\StringFileInfo\\040704b0\\FileVersion", "1.2.3.4"},
        {u"\\StringFileInfo\\040904b0\\FileVersion", "1.2.3.4"},
        {u"\\StringFileInfo\\040704b0\\ProductName", "Deutsch"},
        {u"\\StringFileInfo\\040904b0\\ProductName", "English"},
        {u"\\StringFileInfo\\040704b0\\Comments", "<none>"},
        {u"\\StringFileInfo\\040904b0\\Comments", "english"},
        {u"\\StringFileInfo\\040c04b0\\FileVersion", "<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(queryString(block, c.subBlock), c.expected) << Utf16ToUtf8(c.subBlock);
}
