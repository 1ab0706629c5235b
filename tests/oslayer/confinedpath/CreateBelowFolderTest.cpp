#include "oslayer/ConfinedPath.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace oslayer;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct CreateCase {
    const char* name;
    std::function<void(const std::string& base, const std::string& outside)> plant;
    std::string relative;
    bool asFolder;
    DWORD error;
};

// Every case starts from an empty folder and a folder beside it holding "keep" ("kept"), which
// must come through unchanged whatever was planted.
const CreateCase kCases[] = {
    {"new file and folders", nullptr, "a/b/c.txt", false, ERROR_SUCCESS},
    {"existing file emptied", [](const std::string& b, const std::string&) { writeText(b + "/f", "old"); }, "f", false,
     ERROR_SUCCESS},
    {"new folder chain", nullptr, "d/e", true, ERROR_SUCCESS},
    {"parent reference", nullptr, "../keep", false, ERROR_BAD_PATHNAME},
    {"inner parent reference", nullptr, "a/../../keep", false, ERROR_BAD_PATHNAME},
    {"absolute", nullptr, "/tmp/x", false, ERROR_BAD_PATHNAME},
    {"empty segment", nullptr, "a//b", false, ERROR_BAD_PATHNAME},
    {"dot segment", nullptr, "a/./b", false, ERROR_BAD_PATHNAME},
    {"trailing slash", nullptr, "a/", false, ERROR_BAD_PATHNAME},
    {"empty", nullptr, "", false, ERROR_BAD_PATHNAME},
    {"NUL inside", nullptr, std::string("a\0b", 3), false, ERROR_BAD_PATHNAME},
    {"link on the way",
     [](const std::string& b, const std::string& o) { ASSERT_EQ(::symlink(o.c_str(), (b + "/sub").c_str()), 0); },
     "sub/keep", false, ERROR_CANT_RESOLVE_FILENAME},
    {"link at the file",
     [](const std::string& b, const std::string& o) { ASSERT_EQ(::symlink((o + "/keep").c_str(), (b + "/f").c_str()), 0); },
     "f", false, ERROR_CANT_RESOLVE_FILENAME},
    {"dangling link at the file",
     [](const std::string& b, const std::string& o) { ASSERT_EQ(::symlink((o + "/new").c_str(), (b + "/f").c_str()), 0); },
     "f", false, ERROR_CANT_RESOLVE_FILENAME},
    {"link at the folder",
     [](const std::string& b, const std::string& o) { ASSERT_EQ(::symlink(o.c_str(), (b + "/d").c_str()), 0); }, "d",
     true, ERROR_CANT_RESOLVE_FILENAME},
    {"folder at the file", [](const std::string& b, const std::string&) { ASSERT_EQ(::mkdir((b + "/f").c_str(), 0755), 0); },
     "f", false, ERROR_ACCESS_DENIED},
    {"FIFO at the file", [](const std::string& b, const std::string&) { ASSERT_EQ(::mkfifo((b + "/f").c_str(), 0644), 0); },
     "f", false, ERROR_ACCESS_DENIED},
    {"file on the way", [](const std::string& b, const std::string&) { writeText(b + "/a", "x"); }, "a/b", false,
     ERROR_DIRECTORY},
};

class CreateBelowFolder : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateBelowFolder, CreatesOnlyBelowTheFolderAndNeverThroughALink)
{
    const CreateCase& c = GetParam();
    const std::string top = VelmarTest::makeTempDir();
    const std::string base = top + "/base";
    const std::string outside = top + "/outside";
    ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    writeText(outside + "/keep", "kept");
    if (c.plant)
        c.plant(base, outside);
    oslayer::UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.isValid());

    oslayer::UniqueFd created;
    EXPECT_EQ(oslayer::CreateBelowFolderNoFollow(folder.get(), c.relative, c.asFolder, created), c.error);
    EXPECT_EQ(created.isValid(), c.error == ERROR_SUCCESS);
    EXPECT_EQ(slurp(outside + "/keep"), "kept");
    struct stat st {};
    EXPECT_NE(::lstat((outside + "/new").c_str(), &st), 0);
    if (c.error != ERROR_SUCCESS)
        return;
    ASSERT_EQ(::fstat(created.get(), &st), 0);
    ASSERT_EQ(S_ISDIR(st.st_mode), c.asFolder);
    if (!c.asFolder) {
        EXPECT_EQ(st.st_size, 0);
        ASSERT_EQ(::write(created.get(), "new", 3), 3);
        EXPECT_EQ(slurp(base + "/" + c.relative), "new");
    }
}

INSTANTIATE_TEST_SUITE_P(Names, CreateBelowFolder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CreateCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace

// A program made below a folder can be run, as Windows runs it by its name; other files cannot.
TEST(CreateBelowFolderModes, ANewProgramMayBeRunAndOtherNewFilesMayNot)
{
    const std::string base = VelmarTest::makeTempDir("modes");
    oslayer::UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.isValid());
    const mode_t mask = ::umask(022);
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {{"Setup.exe", 0755}, {"sub/SETUP2.EXE", 0755}, {"Client.dll", 0644}, {"exe", 0644}, {"a.exe.txt", 0644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        oslayer::UniqueFd created;
        ASSERT_EQ(oslayer::CreateBelowFolderNoFollow(folder.get(), c.name, false, created), ERROR_SUCCESS);
        struct stat st {};
        ASSERT_EQ(::fstat(created.get(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    ::umask(mask);
}
