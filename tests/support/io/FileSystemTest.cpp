#include "support/io/Directory.h"
#include "support/io/DriveType.h"
#include "support/io/EntryFindData.h"
#include "support/io/File.h"
#include "support/io/SpecialDirectory.h"
#include "Utf16Text.h"

#include "oslayer/KnownFolders.h"
#include "oslayer/Utf.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Yarro::IO;

namespace {

using IoTest::u16;

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void writeFile(const std::string& path, const std::string& content = "x")
{
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

TEST(Directory, CreateMakesMissingLevelsAndUndoesAFailure)
{
    const std::string base = VelmarTest::makeTempDir();
    EXPECT_TRUE(Directory::Create(u16(base + "/a\\b/c").c_str()));
    EXPECT_TRUE(Directory::Exists((base + "/a/b/c").c_str()));
    EXPECT_TRUE(Directory::Create(u16(base + "/a/b/c/").c_str())); // all there: no change
    EXPECT_FALSE(Directory::Create(u""));

    // 300 units: the levels below 255 units are made, then the long one fails the call, and what
    // was made is gone again.
    std::string longPath = base + "/new";
    while (longPath.size() < 300)
        longPath += "/abcdefghij";
    EXPECT_FALSE(Directory::Create(u16(longPath).c_str()));
    EXPECT_FALSE(exists(base + "/new"));

    // A relative path's first component is its root: never made.
    const std::string cwd = VelmarTest::makeTempDir("cwd");
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_FALSE(Directory::Create(u"missing\\sub"));
    EXPECT_FALSE(exists(cwd + "/missing"));
    ::mkdir((cwd + "/present").c_str(), 0755);
    EXPECT_TRUE(Directory::Create(u"present\\sub\\deeper"));
    EXPECT_TRUE(exists(cwd + "/present/sub/deeper"));
    ASSERT_EQ(::chdir(saved), 0);

    // A file in the way of a level fails the call.
    writeFile(base + "/blocker");
    EXPECT_FALSE(Directory::Create(u16(base + "/blocker/x").c_str()));
}

TEST(Directory, ReadEntriesListsByFlagsWithDotEntriesFirst)
{
    const std::string base = VelmarTest::makeTempDir();
    Directory::EntryList entries;
    EXPECT_EQ(Directory::ReadEntries(u16(base).c_str(), entries, nullptr, 1 | 2 | 4 | 8, 100), 2u);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::u16string(entries.front().name.c_str()), u".\\");
    EXPECT_EQ(std::u16string(entries.back().name.c_str()), u"..\\");

    ::mkdir((base + "/sub").c_str(), 0755);
    writeFile(base + "/one.txt", "12345");
    writeFile(base + "/two.bin");
    ::symlink("/", (base + "/link").c_str());
    struct Row {
        unsigned flags;
        const char16_t* pattern;
        std::size_t max;
        std::size_t count;
    };
    const Row rows[] = {{1, nullptr, 100, 1}, {2, nullptr, 100, 3}, {3, nullptr, 100, 4},
                        {3, u"*.txt", 100, 1}, {3, nullptr, 2, 2},   {3 | 4 | 8, nullptr, 5, 5}};
    for (const Row& row : rows) {
        Directory::EntryList list;
        EXPECT_EQ(Directory::ReadEntries(u16(base).c_str(), list, row.pattern, row.flags, row.max), row.count)
            << "flags " << row.flags;
        EXPECT_EQ(list.size(), row.count);
    }
    Directory::EntryList all;
    Directory::ReadEntries(u16(base).c_str(), all, nullptr, 3, 100);
    for (const Directory::Entry& entry : all) {
        const std::u16string name(entry.name.c_str());
        if (name == u"sub\\")
            EXPECT_EQ(entry.type, Directory::kEntryTypeDirectory);
        else
            EXPECT_EQ(entry.type, Directory::kEntryTypeFile) << "links are listed as files, never as directories";
        if (name == u"one.txt") {
            EXPECT_EQ(entry.size, 5u);
            EXPECT_GT(entry.modified, 1600000000);
            EXPECT_LE(entry.created, entry.modified);
        }
    }
    EntryFindData* owned = EntryFindFirst(u16(base).c_str(), u"*.bin", nullptr);
    ASSERT_NE(owned, nullptr);
    EXPECT_TRUE(owned->owned);
    EXPECT_EQ(std::u16string(owned->name), u"two.bin");
    EXPECT_EQ(EntryFindNext(owned), nullptr);
    EntryFindFinish(owned);
    EXPECT_EQ(EntryFindFirst(u16(base + "/none").c_str(), nullptr, nullptr), nullptr);
}

TEST(Directory, RemoveRecursiveRemovesLinksNeverTheirTargets)
{
    const std::string base = VelmarTest::makeTempDir();
    const std::string outside = base + "/outside";
    ::mkdir(outside.c_str(), 0755);
    writeFile(outside + "/keep.txt");
    const std::string tree = base + "/tree";
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/d").c_str(), 0755);
    writeFile(tree + "/d/f");
    ::symlink(outside.c_str(), (tree + "/d/link").c_str());
    ::symlink((outside + "/keep.txt").c_str(), (tree + "/filelink").c_str());
    ::symlink(outside.c_str(), (base + "/treelink").c_str());

    // The tree given as a link goes as a link.
    EXPECT_TRUE(Directory::Remove(u16(base + "/treelink").c_str(), true));
    EXPECT_FALSE(exists(base + "/treelink"));
    EXPECT_TRUE(exists(outside + "/keep.txt"));

    EXPECT_TRUE(Directory::Remove(u16(tree).c_str(), true));
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + "/keep.txt"));

    // A path that does not fit the 260-unit buffer is refused rather than cut to another one.
    std::u16string tooLong = u16(base) + u"/" + std::u16string(300, u'x');
    EXPECT_FALSE(Directory::Remove(tooLong.c_str(), true));
    EXPECT_TRUE(exists(base));
}

TEST(Directory, RemoveRecursiveGoesOnAfterAFailedEntry)
{
    // As nobody, the file in root's folder cannot be removed; everything else can.
    char root[] = "/tmp/velmar-io-XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    ::chmod(root, 0755);
    const std::string tree = std::string(root) + "/tree";
    ::mkdir(tree.c_str(), 0755);
    auto giveToNobody = [](const std::string& path) {
        ::chown(path.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    };
    for (const char* name : {"/a", "/z"}) {
        ::mkdir((tree + name).c_str(), 0755);
        writeFile(tree + name + "/file");
        giveToNobody(tree + name);
        giveToNobody(tree + name + "/file");
    }
    ::mkdir((tree + "/locked").c_str(), 0755);
    writeFile(tree + "/locked/file");
    writeFile(tree + "/loose");
    giveToNobody(tree + "/loose");
    giveToNobody(tree);

    // CI runs as root, which no permission would stop.
    const int result = VelmarTest::runAsNobody([&] { return Directory::Remove(u16(tree).c_str(), true) ? 1 : 0; });
    EXPECT_EQ(result, 0) << "a failed entry makes the whole removal report false";
    EXPECT_FALSE(exists(tree + "/a"));
    EXPECT_FALSE(exists(tree + "/z"));
    EXPECT_FALSE(exists(tree + "/loose"));
    EXPECT_TRUE(exists(tree + "/locked/file"));
    EXPECT_TRUE(Directory::Remove(u16(root).c_str(), true));
}

TEST(Files, ExistsSizeTimeMoveRemove)
{
    const std::string base = VelmarTest::makeTempDir();
    const std::string file = base + "/f.dat";
    writeFile(file, std::string(1234, 'z'));
    EXPECT_TRUE(File::Exists(file.c_str()));
    EXPECT_FALSE(File::Exists(base.c_str()));
    EXPECT_TRUE(Directory::Exists(base.c_str()));
    EXPECT_FALSE(File::Exists(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(Directory::Exists(u""));
    EXPECT_EQ(File::GetSize(file.c_str()), 1234u);
    EXPECT_EQ(File::GetSize((base + "/missing").c_str()), File::kSizeUnknown);
    EXPECT_GT(File::GetTime(u16(file).c_str(), File::kTimeModified), 1600000000);
    EXPECT_GT(File::GetTime(u16(file).c_str(), File::kTimeLastAccess), 1600000000);
    EXPECT_LE(File::GetTime(u16(file).c_str(), File::kTimeCreated), File::GetTime(u16(file).c_str(), File::kTimeModified));
    EXPECT_EQ(File::GetTime(u16(file).c_str(), 3), 0);
    EXPECT_EQ(File::GetTime(u16(base + "/missing").c_str(), File::kTimeModified), 0);

    const std::string other = base + "/g.dat";
    writeFile(other, "old");
    EXPECT_FALSE(File::Move(file.c_str(), other.c_str(), false));
    EXPECT_EQ(File::GetSize(other.c_str()), 3u);
    EXPECT_TRUE(File::Move(file.c_str(), other.c_str(), true));
    EXPECT_EQ(File::GetSize(other.c_str()), 1234u);
    EXPECT_FALSE(File::Move("", other.c_str(), true));
    EXPECT_TRUE(File::Remove(other.c_str()));
    EXPECT_FALSE(File::Remove(other.c_str()));
    EXPECT_FALSE(File::Remove(""));
}

TEST(SpecialDirectories, KindsResolveUnderTheMachineRoot)
{
    VelmarTest::ScopedMachineRoot root;
    char16_t buffer[512];
    const int length = GetSpecialDirectory(kSpecialDirectoryUserAppData, buffer, true, 512);
    const std::u16string expected = u16(oslayer::KnownFolderLocation(oslayer::CSIDL_APPDATA)) + u"\\";
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::u16string(buffer), expected);
    EXPECT_EQ(static_cast<std::size_t>(length), expected.size());
    EXPECT_TRUE(Directory::Exists(buffer));

    EXPECT_EQ(GetSpecialDirectory(0, buffer, false, 512), -1);
    EXPECT_EQ(GetSpecialDirectory(20, buffer, false, 512), -1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(GetSpecialDirectory(kSpecialDirectoryUserAppData, buffer, true, 10), -1);
    // Known folders exist from the first query on, as on Windows: no create flag is needed.
    EXPECT_GT(GetSpecialDirectory(kSpecialDirectoryUserMusic, buffer, false, 512), 0);
    EXPECT_TRUE(Directory::Exists(buffer));
    EXPECT_GT(GetSpecialDirectory(kSpecialDirectoryUserMusic, buffer, true, 512), 0);

    const int temp = GetSpecialDirectory(kSpecialDirectoryTemp, buffer, true, 512);
    ASSERT_GT(temp, 0);
    const std::u16string tempText(buffer);
    EXPECT_EQ(tempText.rfind(u16(root.path() + "/C/"), 0), 0u);
    EXPECT_EQ(tempText.back(), u'/');
    char tempUtf8[256];
    EXPECT_EQ(GetTempDirectory(tempUtf8, sizeof tempUtf8), temp);
    EXPECT_EQ(GetTempDirectory(tempUtf8, 8), -1);
    EXPECT_EQ(GetTempDirectory(buffer, 512), temp);

    const int program = GetSpecialDirectory(kSpecialDirectoryProgram, buffer, false, 512);
    ASSERT_GT(program, 0);
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::string exePath(exe, static_cast<std::size_t>(n));
    EXPECT_EQ(std::u16string(buffer), u16(exePath.substr(0, exePath.rfind('/') + 1)));
}

TEST(DriveTypes, RootsOfTheMachineRoot)
{
    VelmarTest::ScopedMachineRoot root;
    ::mkdir(root.at("C").c_str(), 0755);
    ::symlink("/dev/shm", root.at("R").c_str());
    EXPECT_EQ(GetDriveTypeOfPath("C:\\"), kDriveTypeFixed);
    EXPECT_EQ(GetDriveTypeOfPath("r:/"), kDriveTypeRAM);
    EXPECT_EQ(GetDriveTypeOfPath("Q:\\"), kDriveTypeUnknown);
    EXPECT_EQ(GetDriveTypeOfPath("C:\\Windows"), kDriveTypeUnknown);
    EXPECT_EQ(GetDriveTypeOfPath(""), kDriveTypeUnknown);
}
