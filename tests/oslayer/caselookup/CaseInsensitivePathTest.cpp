#include "oslayer/CaseInsensitivePath.h"
#include "oslayer/OpenBeneath.h"

#include "tests/helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using oslayer::CaseInsensitiveLookup;

namespace {

void makeFile(const std::string& root, const std::string& relative)
{
    std::string folder = root;
    std::string::size_type start = 0;
    for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        folder += "/" + relative.substr(start, slash - start);
        ::mkdir(folder.c_str(), 0755);
        start = slash + 1;
    }
    std::ofstream(root + "/" + relative) << relative;
}

} // namespace

TEST(CaseInsensitiveLookup, FindsNamesUnderOtherCapitals)
{
    const std::string root = VelmarTest::makeTempDir();
    for (const char* name : {"Bin/App.EXE", "data/Größe.TXT", "readme.txt", "ДАННЫЕ/Файл.txt",
                             "Ωmega/ΣΊΓΜΑ.txt", "日本/x.txt", "ա/բ.txt", "Ա2/Բ.txt"})
        makeFile(root, name);

    struct Case {
        const char* wanted;
        const char* found; // null: not found
    };
    const Case cases[] = {
        {"bin/app.exe", "Bin/App.EXE"},
        {"data/größe.txt", "data/Größe.TXT"},
        {"readme.txt", "readme.txt"},
        {"данные/файл.txt", "ДАННЫЕ/Файл.txt"},
        {"ωmega/σίγμα.txt", "Ωmega/ΣΊΓΜΑ.txt"},
        {"日本/x.txt", "日本/x.txt"},
        {"./bin/./app.exe", "Bin/App.EXE"},
        // Outside the Latin, Greek and Cyrillic blocks names are found only as written.
        {"ա/բ.txt", "ա/բ.txt"},
        {"ա2/բ.txt", nullptr},
        {"bin/app.ex", nullptr},
        {"missing/app.exe", nullptr},
    };
    CaseInsensitiveLookup lookup;
    for (const Case& c : cases) {
        std::string found;
        const bool ok = lookup.Find(root + "/", c.wanted, found);
        EXPECT_EQ(ok, c.found != nullptr) << c.wanted;
        if (c.found && ok) {
            EXPECT_EQ(found, root + "/" + c.found) << c.wanted;
        }
    }
    EXPECT_TRUE(lookup.TakeClashes().empty());
}

TEST(CaseInsensitiveLookup, NeverLeavesTheBaseFolder)
{
    const std::string top = VelmarTest::makeTempDir();
    makeFile(top, "outside.txt");
    makeFile(top, "root/inside.txt");
    CaseInsensitiveLookup lookup;
    std::string found;
    for (const char* relative : {"../outside.txt", "a/../../outside.txt", "..", "/etc/passwd", ""})
        EXPECT_FALSE(lookup.Find(top + "/root/", relative, found)) << relative;
    EXPECT_TRUE(lookup.Find(top + "/root", "INSIDE.TXT", found));
}

TEST(CaseInsensitiveLookup, NamesThatFoldAlikeGiveTheFirstInCodeUnitOrderAndOneClash)
{
    const std::string root = VelmarTest::makeTempDir();
    makeFile(root, "A.txt");
    makeFile(root, "A.TXT");
    makeFile(root, "a.bin");
    CaseInsensitiveLookup lookup;
    std::string found;
    ASSERT_TRUE(lookup.Find(root, "a.txt", found));
    EXPECT_EQ(found, root + "/A.TXT");
    ASSERT_TRUE(lookup.Find(root, "a.txt", found));
    const auto clashes = lookup.TakeClashes();
    ASSERT_EQ(clashes.size(), 1u);
    EXPECT_EQ(clashes[0].folder, root);
    EXPECT_EQ(clashes[0].names, (std::vector<std::string> {"A.TXT", "A.txt"}));

    // The exact name wins without a listing, so no clash is seen.
    ASSERT_TRUE(lookup.Find(root, "a.bin", found));
    EXPECT_EQ(found, root + "/a.bin");
    EXPECT_TRUE(lookup.TakeClashes().empty());

    EXPECT_EQ(oslayer::FindCaseClashes({"b", "A.txt", "a.TXT", "c", "B"}),
              (std::vector<std::vector<std::string>> {{"A.txt", "a.TXT"}, {"B", "b"}}));
}

TEST(CaseInsensitiveLookup, ListsAFolderOnceUntilCleared)
{
    const std::string root = VelmarTest::makeTempDir();
    makeFile(root, "Old.txt");
    CaseInsensitiveLookup lookup;
    std::string found;
    ASSERT_TRUE(lookup.Find(root, "old.txt", found));
    makeFile(root, "New.txt");
    EXPECT_FALSE(lookup.Find(root, "new.txt", found)) << "the listing of the run is reused";
    EXPECT_TRUE(lookup.Find(root, "New.txt", found)) << "an exact name needs no listing";
    lookup.Clear();
    EXPECT_TRUE(lookup.Find(root, "new.txt", found));
    EXPECT_EQ(found, root + "/New.txt");
}

// The no-follow walk keeps a folder's listing for the next name it looks up in another case; an
// entry made, renamed or removed afterwards, however soon, is seen all the same.
TEST(OpenBeneath, AFolderReadForOneNameSeesWhatChangesInItAfterwards)
{
    const std::string root = VelmarTest::makeTempDir();
    makeFile(root, "sub/a.txt");
    // The listing is only kept once the coarse clock has passed the folder's times: wait for that
    // (bounded), so that the lookups below run against a kept listing.
    struct stat folder {};
    ASSERT_EQ(::stat((root + "/sub").c_str(), &folder), 0);
    const auto later = [](const timespec& a, const timespec& b) {
        return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
    };
    timespec now {};
    for (long spin = 0; spin < 100000000L; ++spin) {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (later(now, folder.st_mtim) && later(now, folder.st_ctim))
            break;
    }

    using oslayer::BeneathResult;
    const auto probe = [&](const char* relative) { return oslayer::ProbeFileBeneath(root, relative); };
    EXPECT_EQ(probe("sub/B.TXT").kind, BeneathResult::Missing);
    EXPECT_EQ(probe("sub/A.TXT").path, root + "/sub/a.txt");
    makeFile(root, "sub/b.txt");
    EXPECT_EQ(probe("sub/B.TXT").kind, BeneathResult::Regular);
    EXPECT_EQ(probe("sub/B.TXT").path, root + "/sub/b.txt");
    ASSERT_EQ(::rename((root + "/sub/a.txt").c_str(), (root + "/sub/c.txt").c_str()), 0);
    EXPECT_EQ(probe("sub/A.TXT").kind, BeneathResult::Missing);
    EXPECT_EQ(probe("sub/C.TXT").path, root + "/sub/c.txt");
    const BeneathResult opened = oslayer::OpenRegularFileBeneath(root, "SUB/C.txt");
    ASSERT_GE(opened.fd, 0);
    ::close(opened.fd);
    EXPECT_EQ(opened.path, root + "/sub/c.txt");
}

// A program made below a folder can be run, as Windows runs it by its name; other files cannot.
TEST(OpenBeneath, ANewProgramMayBeRunAndOtherNewFilesMayNot)
{
    const std::string root = VelmarTest::makeTempDir();
    const mode_t mask = ::umask(022);
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {{"Setup.exe", 0755}, {"SETUP2.EXE", 0755}, {"Client.dll", 0644}, {"exe", 0644}, {"a.exe.txt", 0644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const oslayer::BeneathResult made = oslayer::OpenRegularFileBeneath(root, c.name);
        ASSERT_GE(made.fd, 0);
        ::close(made.fd);
        struct stat st {};
        ASSERT_EQ(::stat(made.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    ::umask(mask);
}
