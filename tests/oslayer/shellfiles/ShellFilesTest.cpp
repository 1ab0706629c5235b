#include "oslayer/ErrorMapping.h"
#include "oslayer/ShellDirectory.h"
#include "oslayer/ShellLink.h"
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

TEST(ShellLink, SavesWhatWasSetAndLoadsItBackThroughCom)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(oslayer::CoInitialize(nullptr), oslayer::S_OK);
    oslayer::IShellLinkW* link = nullptr;
    ASSERT_EQ(oslayer::CoCreateInstance(oslayer::CLSID_ShellLink, nullptr, oslayer::CLSCTX_ALL,
                                        oslayer::IID_IShellLinkW, reinterpret_cast<void**>(&link)),
              oslayer::S_OK);
    const std::u16string description = u"Velmar\nline two \\ with backslash";
    link->SetPath(u"C:\\Program Files\\Velmar\\Velmar.exe");
    link->SetDescription(description);
    link->SetWorkingDirectory(u"C:\\Program Files\\Velmar");
    oslayer::IPersistFile* file = nullptr;
    ASSERT_EQ(link->QueryInterface(oslayer::IID_IPersistFile, reinterpret_cast<void**>(&file)), oslayer::S_OK);

    const std::u16string saved = oslayer::Utf8ToUtf16(root.path() + "/Velmar.lnk");
    EXPECT_EQ(file->Save(saved, true), oslayer::S_OK);
    // A folder that does not exist: the Windows error as an HRESULT, nothing written.
    EXPECT_EQ(file->Save(oslayer::Utf8ToUtf16(root.path() + "/missing/Velmar.lnk"), true),
              oslayer::HresultFromWin32(oslayer::ERROR_PATH_NOT_FOUND));
    std::u16string current;
    EXPECT_EQ(file->GetCurFile(current), oslayer::S_OK);
    EXPECT_EQ(current, saved);
    file->Release();
    link->Release();

    oslayer::IPersistFile* reader = nullptr;
    ASSERT_EQ(oslayer::CoCreateInstance(oslayer::CLSID_ShellLink, nullptr, oslayer::CLSCTX_ALL,
                                        oslayer::IID_IPersistFile, reinterpret_cast<void**>(&reader)),
              oslayer::S_OK);
    EXPECT_EQ(reader->Load(saved, oslayer::STGM_READ), oslayer::S_OK);
    oslayer::IShellLinkW* loaded = nullptr;
    ASSERT_EQ(reader->QueryInterface(oslayer::IID_IShellLinkW, reinterpret_cast<void**>(&loaded)), oslayer::S_OK);
    std::u16string text;
    loaded->GetPath(text);
    EXPECT_EQ(text, u"C:\\Program Files\\Velmar\\Velmar.exe");
    loaded->GetDescription(text);
    EXPECT_EQ(text, description);
    loaded->GetWorkingDirectory(text);
    EXPECT_EQ(text, u"C:\\Program Files\\Velmar");
    loaded->Release();
    std::ofstream(root.path() + "/other.lnk") << "not a shortcut";
    EXPECT_EQ(reader->Load(oslayer::Utf8ToUtf16(root.path() + "/other.lnk"), oslayer::STGM_READ), oslayer::E_FAIL);
    reader->Release();
    oslayer::CoUninitialize();
}
