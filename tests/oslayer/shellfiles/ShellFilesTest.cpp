#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/ShellDirectory.h"
#include "oslayer/ShellLink.h"
#include "oslayer/WideFileOpen.h"
#include "oslayer/Utf.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string describe(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    return std::string(S_ISREG(st.st_mode) ? "file " : S_ISLNK(st.st_mode) ? "link " : "other ") +
           std::to_string(st.st_uid) + " " + std::to_string(st.st_mode & 07777);
}

oslayer::HRESULT saveShortcut(const std::string& path)
{
    oslayer::IPersistFile* file = nullptr;
    if (oslayer::CoCreateInstance(oslayer::CLSID_ShellLink, nullptr, oslayer::CLSCTX_ALL, oslayer::IID_IPersistFile,
                                  reinterpret_cast<void**>(&file)) != oslayer::S_OK)
        return oslayer::E_FAIL;
    const oslayer::HRESULT result = file->Save(oslayer::Utf8ToUtf16(path), false);
    file->Release();
    return result;
}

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

namespace {

// Root writes into a folder where the ordinary account nobody makes entries too (a shared folder of
// /tmp); a root-only folder beside it stands for /etc.
class RootAmongOthers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "root writes, nobody plants";
        ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    }
    void TearDown() override { VelmarTest::runShell("rm -rf '" + shared + "'"); }

    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string rootOnly = shared + "/root-only";
};

// Root saves a shortcut into a folder where another account makes entries (as it could in the
// machine's shared folders): what that account put on the way or at the name neither sends root's
// file elsewhere nor lends it the account's mode.
TEST_F(RootAmongOthers, ShortcutSaveFollowsNoLinkAndTakesNothingFromWhatStandsAtTheName)
{
    const std::string kept = rootOnly + "/kept.conf";
    std::ofstream(kept) << "root's own";
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    ASSERT_EQ(oslayer::CoInitialize(nullptr), oslayer::S_OK);

    struct Case {
        const char* what;
        std::function<bool(const std::string& folder)> plant; // as nobody, in a folder of its own
        const char* saved;                                    // below that folder
        oslayer::HRESULT result;
    };
    const Case cases[] = {
        {"a link on the way",
         [&](const std::string& folder) { return ::symlink(rootOnly.c_str(), (folder + "/Desktop").c_str()) == 0; },
         "Desktop/Velmar.lnk", oslayer::HresultFromWin32(oslayer::ERROR_CANT_RESOLVE_FILENAME)},
        {"a link at the name",
         [&](const std::string& folder) { return ::symlink(kept.c_str(), (folder + "/Velmar.lnk").c_str()) == 0; },
         "Velmar.lnk", oslayer::S_OK},
        {"a FIFO at the name",
         [](const std::string& folder) {
             const std::string fifo = folder + "/Velmar.lnk";
             return ::mkfifo(fifo.c_str(), 0666) == 0 && ::chmod(fifo.c_str(), 0666) == 0;
         },
         "Velmar.lnk", oslayer::S_OK},
        {"the account's file at the name",
         [](const std::string& folder) {
             const std::string file = folder + "/Velmar.lnk";
             const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
             return fd >= 0 && ::close(fd) == 0 && ::chmod(file.c_str(), 0666) == 0;
         },
         "Velmar.lnk", oslayer::S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = shared + "/" + std::to_string(&c - cases);
        ASSERT_EQ(VelmarTest::runAsNobody([&] { return ::mkdir(folder.c_str(), 0755) == 0 && c.plant(folder) ? 0 : 1; }),
                  0);
        EXPECT_EQ(saveShortcut(folder + "/" + c.saved), c.result);
        if (c.result == oslayer::S_OK)
            EXPECT_EQ(describe(folder + "/" + c.saved), "file 0 420") << "root's own shortcut, with its own mode";
        EXPECT_EQ(VelmarTest::runShell("ls -A '" + rootOnly + "'; cat '" + kept + "'"), "kept.conf\nroot's own");
        EXPECT_EQ(describe(kept), "file 0 384");
    }
    oslayer::CoUninitialize();
}

// The folder is resolved once: renamed and replaced by a link after it was opened, it is still
// the folder that gets the file, and nothing is written where the link points.
TEST_F(RootAmongOthers, WriteAtTheFolderItOpenedWhateverItsNameNowNames)
{
    const std::string desktop = shared + "/Desktop";
    ASSERT_EQ(VelmarTest::runAsNobody([&] { return ::mkdir(desktop.c_str(), 0755); }), 0);
    const oslayer::UniqueFd opened(::open(desktop.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(opened.isValid());
    ASSERT_EQ(VelmarTest::runAsNobody([&] {
                  return ::rename(desktop.c_str(), (shared + "/moved").c_str()) == 0 &&
                                 ::symlink(rootOnly.c_str(), desktop.c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(oslayer::WriteFileAtomicallyAt(opened.get(), "Velmar.lnk", "content", 0644), oslayer::ERROR_SUCCESS);
    EXPECT_EQ(VelmarTest::runShell("ls -A '" + rootOnly + "'"), "");
    EXPECT_EQ(describe(shared + "/moved/Velmar.lnk"), "file 0 420");
    EXPECT_EQ(oslayer::WriteFileAtomicallyAt(opened.get(), "../Velmar.lnk", "content", 0644),
              oslayer::ERROR_BAD_PATHNAME);
}

} // namespace
