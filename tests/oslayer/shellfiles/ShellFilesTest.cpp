#include "oslayer/ErrorMapping.h"
#include "oslayer/ShellDirectory.h"
#include "oslayer/WideFileOpen.h"
#include "oslayer/Utf.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

TEST(SHCreateDirectoryExW, ResultCodesOfTheShell)
{
    VelmarTest::ScopedMachineRoot root;
    const std::u16string deep = oslayer::Utf8ToUtf16(root.path()) + u"/a\\b/c";
    EXPECT_EQ(oslayer::SHCreateDirectoryExW(deep), 0);
    struct stat st {};
    EXPECT_EQ(stat((root.path() + "/a/b/c").c_str(), &st), 0);
    EXPECT_EQ(oslayer::SHCreateDirectoryExW(deep), 183);

    std::ofstream(root.path() + "/file") << "x";
    EXPECT_EQ(oslayer::SHCreateDirectoryExW(oslayer::Utf8ToUtf16(root.path() + "/file")),
              static_cast<int>(oslayer::ERROR_FILE_EXISTS));
    EXPECT_EQ(oslayer::SHCreateDirectoryExW(u"relative\\folder"), static_cast<int>(oslayer::ERROR_BAD_PATHNAME));
    // A drive letter maps into the machine root.
    EXPECT_EQ(oslayer::SHCreateDirectoryExW(u"C:\\Temp\\made"), 0);
    EXPECT_EQ(stat((root.path() + "/C/Temp/made").c_str(), &st), 0);
}

TEST(WideFileOpen, ModesAndMissingFiles)
{
    VelmarTest::ScopedMachineRoot root;
    const std::u16string path = oslayer::Utf8ToUtf16(root.path()) + u"\\text.txt";
    EXPECT_EQ(oslayer::_wfopen(path.c_str(), u"rb"), nullptr);
    EXPECT_EQ(oslayer::_wfopen(nullptr, u"rb"), nullptr);
    std::FILE* file = oslayer::_wfopen(path.c_str(), u"w+t");
    ASSERT_NE(file, nullptr);
    // Text mode adds nothing here: the bytes land as written.
    std::fputs("a\n", file);
    std::fclose(file);
    std::ifstream in(root.path() + "/text.txt", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "a\n");
}

} // namespace
