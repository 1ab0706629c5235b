#include "oslayer/Drives.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Files.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/Utf.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace oslayer;

namespace {

std::u16string u16(const std::string& text) { return Utf8ToUtf16(text); }

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(CreateFileW, DispositionsAndTheirErrors)
{
    const std::string dir = VelmarTest::makeTempDir();
    struct Row {
        bool present;
        DWORD disposition;
        bool opens;
        DWORD error;
        const char* contentAfter; // null: file absent
    };
    const Row rows[] = {
        {false, CREATE_NEW, true, 0, ""},           {true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {false, CREATE_ALWAYS, true, 0, ""},        {true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {true, OPEN_EXISTING, true, 0, "old"},      {false, OPEN_ALWAYS, true, 0, ""},
        {true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {true, TRUNCATE_EXISTING, true, 0, ""},     {true, 9, false, ERROR_INVALID_PARAMETER, "old"},
    };
    for (const Row& row : rows) {
        const std::string path = dir + "/f";
        ::unlink(path.c_str());
        if (row.present)
            writeFile(path, "old");
        SetLastError(12345);
        FileHandle file = CreateFileW(u16(path), GENERIC_READ | GENERIC_WRITE, 0, row.disposition, 0);
        EXPECT_EQ(file.valid(), row.opens) << "disposition " << row.disposition << " present " << row.present;
        EXPECT_EQ(GetLastError(), row.error) << "disposition " << row.disposition << " present " << row.present;
        file.Close();
        EXPECT_EQ(exists(path), row.contentAfter != nullptr);
        if (row.contentAfter) {
            EXPECT_EQ(readAll(path), row.contentAfter);
        }
    }
    EXPECT_FALSE(CreateFileW(u16(dir + "/no/such/file"), GENERIC_READ, 0, OPEN_EXISTING, 0).valid());
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(CreateFileW(u16(dir), GENERIC_READ, 0, OPEN_EXISTING, 0).valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(CreateFileW, ReadsAndWritesMoveEveryByte)
{
    const std::string path = VelmarTest::makeTempDir() + "/big";
    FileHandle file = CreateFileW(u16(path), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN);
    ASSERT_TRUE(file.valid());
    std::string data(3 << 20, 'd');
    for (std::size_t i = 0; i < data.size(); i += 4096)
        data[i] = static_cast<char>(i / 4096);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written));
    EXPECT_EQ(written, data.size());
    std::int64_t position = -1, size = -1;
    EXPECT_TRUE(SetFilePointerEx(file, -10, &position, FILE_END));
    EXPECT_EQ(position, static_cast<std::int64_t>(data.size()) - 10);
    EXPECT_TRUE(SetFilePointerEx(file, 0, &position, FILE_BEGIN));
    std::string back(data.size() + 100, '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, &back[0], static_cast<DWORD>(back.size()), &read));
    EXPECT_EQ(read, data.size());
    back.resize(read);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(SetFilePointerEx(file, -1, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_TRUE(SetFilePointerEx(file, 100, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    EXPECT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size, 100);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(file, &back[0], 1, &read));
}

TEST(CreateFileW, SharingAmongHandles)
{
    const std::string path = VelmarTest::makeTempDir() + "/shared";
    writeFile(path, "keep");
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
    struct Row {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    };
    const Row rows[] = {
        {R, SR, R, SR, true},    {R, SR, W, SRW, false},  {R, SRW, RW, SRW, true}, {R, SRW, R, 0, false},
        {RW, 0, R, SRW, false},  {RW, SR, R, SRW, true}, {W, SR, R, SRW, true},   {W, SR, R, SR, false},
        {RW, SRW, RW, SRW, true}, {R, SR, R, 0, false},
    };
    for (const Row& row : rows) {
        FileHandle first = CreateFileW(u16(path), row.firstAccess, row.firstShare, OPEN_EXISTING, 0);
        ASSERT_TRUE(first.valid());
        FileHandle second = CreateFileW(u16(path), row.secondAccess, row.secondShare, OPEN_EXISTING, 0);
        EXPECT_EQ(second.valid(), row.secondOpens)
            << std::hex << row.firstAccess << "/" << row.firstShare << " then " << row.secondAccess << "/" << row.secondShare;
        if (!row.secondOpens) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
    }
    // A refused handle does not truncate the file the other one holds.
    {
        FileHandle holder = CreateFileW(u16(path), R, SR, OPEN_EXISTING, 0);
        EXPECT_FALSE(CreateFileW(u16(path), RW, SRW, CREATE_ALWAYS, 0).valid());
        EXPECT_EQ(readAll(path), "keep");
    }
    // The claims hold between processes as well; the holder's exit releases them.
    VelmarTest::ForkedHolder holder([&](const VelmarTest::ForkedHolder::Keep& keep) {
        FileHandle held = CreateFileW(u16(path), RW, 0, OPEN_EXISTING, 0);
        keep(held.valid());
    });
    EXPECT_TRUE(holder.holding());
    EXPECT_FALSE(CreateFileW(u16(path), R, SRW, OPEN_EXISTING, 0).valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    holder.release();
    EXPECT_TRUE(CreateFileW(u16(path), R, SRW, OPEN_EXISTING, 0).valid());
}

TEST(CreateFileW, InjectedInUseFaultCountsDown)
{
    const std::string path = VelmarTest::makeTempDir() + "/busy";
    writeFile(path, "x");
    EXPECT_EQ(InjectFileInUse(u16(path), 2), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(CreateFileW(u16(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0).valid());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(PendingFileInUse(u16(path)), 0);
    EXPECT_TRUE(CreateFileW(u16(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0).valid());
    InjectFileInUse(u16(path), -1);
    EXPECT_FALSE(CreateFileW(u16(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0).valid());
    EXPECT_EQ(PendingFileInUse(u16(path)), -1);
    InjectFileInUse(u16(path), 0);
}

// Permissions need an ordinary user: CI runs as root, so that side runs as nobody in a child.
TEST(CreateFileW, DeniedAccessAsAnOrdinaryUser)
{
    char dir[] = "/tmp/velmar-files-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ::chmod(dir, 0755);
    const std::string secret = std::string(dir) + "/secret";
    writeFile(secret, "root only");
    ::chmod(secret.c_str(), 0600);
    EXPECT_EQ(VelmarTest::runAsNobody([&] {
                  FileHandle file = CreateFileW(u16(secret), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
                  const bool deniedOpen = !file.valid() && GetLastError() == ERROR_ACCESS_DENIED;
                  const bool deniedDelete = !DeleteFileW(u16(secret)) && GetLastError() == ERROR_ACCESS_DENIED;
                  return deniedOpen && deniedDelete ? 0 : 1;
              }),
              0);
    ::unlink(secret.c_str());
    ::rmdir(dir);
}

TEST(FindFileW, PatternsAndEntriesOwnAttributes)
{
    struct Row {
        const char16_t* pattern;
        const char16_t* name;
        bool matches;
    };
    const Row rows[] = {
        {u"*", u"anything", true}, {u"*.*", u"noext", true}, {u"*.txt", u"a.txt", true},
        {u"*.txt", u"a.TXT", false}, {u"a?c", u"abc", true},  {u"a?c", u"ac", false},
        {u"*b*", u"abc", true},     {u"*b", u"abc", false},   {u"", u"", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MatchesFindPattern(row.pattern, row.name), row.matches);

    const std::string dir = VelmarTest::makeTempDir();
    ::mkdir((dir + "/sub").c_str(), 0755);
    writeFile(dir + "/file.txt", "12345");
    ::symlink((dir + "/sub").c_str(), (dir + "/dirlink").c_str());
    ::symlink("/nonexistent", (dir + "/dangling").c_str());
    std::set<std::u16string> names;
    FindData data;
    FindHandle search = FindFirstFileW(u16(dir + "\\*"), data);
    ASSERT_TRUE(search.valid());
    do {
        names.insert(data.fileName);
        if (data.fileName == u"file.txt") {
            EXPECT_EQ(data.size, 5u);
            EXPECT_EQ(data.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
            EXPECT_LE(data.creationTime, data.lastWriteTime);
            EXPECT_GT(data.lastWriteTime, 130000000000000000ull);
        } else if (data.fileName == u"sub") {
            EXPECT_EQ(data.attributes, FILE_ATTRIBUTE_DIRECTORY);
        } else if (data.fileName == u"dirlink") {
            EXPECT_EQ(data.attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
        } else if (data.fileName == u"dangling") {
            EXPECT_EQ(data.attributes, FILE_ATTRIBUTE_REPARSE_POINT);
        }
    } while (FindNextFileW(search, data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(names, (std::set<std::u16string> {u".", u"..", u"sub", u"file.txt", u"dirlink", u"dangling"}));

    EXPECT_TRUE(FindFirstFileW(u16(dir + "/file.txt"), data).valid());
    EXPECT_EQ(data.fileName, u"file.txt");
    EXPECT_FALSE(FindFirstFileW(u16(dir + "/*.none"), data).valid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(FindFirstFileW(u16(dir + "/missing/*"), data).valid());
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // Removing the folder link removes the link only.
    EXPECT_TRUE(RemoveDirectoryW(u16(dir + "/dirlink")));
    EXPECT_TRUE(exists(dir + "/sub"));
    EXPECT_FALSE(DeleteFileW(u16(dir + "/sub")));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CreateDirectoryW(u16(dir + "/sub")));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u16(dir + "/x/y")));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    writeFile(dir + "/sub/inner", "");
    EXPECT_FALSE(RemoveDirectoryW(u16(dir + "/sub")));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(GetFileAttributesW(u16(dir + "/none")), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(MoveFileExW, ReplaceAndCopyAcrossFileSystems)
{
    const std::string dir = VelmarTest::makeTempDir();
    writeFile(dir + "/a", "AAA");
    writeFile(dir + "/b", "BBB");
    EXPECT_FALSE(MoveFileExW(u16(dir + "/a"), u16(dir + "/b"), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(u16(dir + "/a"), u16(dir + "/b"), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(readAll(dir + "/b"), "AAA");
    EXPECT_FALSE(exists(dir + "/a"));
    EXPECT_FALSE(MoveFileExW(u16(dir + "/missing"), u16(dir + "/c"), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // /dev/shm is a memory file system of its own.
    struct stat here {}, there {};
    ASSERT_EQ(::stat(dir.c_str(), &here), 0);
    ASSERT_EQ(::stat("/dev/shm", &there), 0);
    ASSERT_NE(here.st_dev, there.st_dev);
    const std::string away = "/dev/shm/velmar-move-" + std::to_string(::getpid());
    EXPECT_FALSE(MoveFileExW(u16(dir + "/b"), u16(away), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    writeFile(away, "old");
    EXPECT_FALSE(MoveFileExW(u16(dir + "/b"), u16(away), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(u16(dir + "/b"), u16(away), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(readAll(away), "AAA");
    EXPECT_FALSE(exists(dir + "/b"));
    EXPECT_TRUE(MoveFileExW(u16(away), u16(dir + "\\back"), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(readAll(dir + "/back"), "AAA");
    EXPECT_FALSE(exists(away));
    ::unlink(away.c_str());
}

TEST(MoveFileExW, ANameThatMakesAProgramMakesItRunnableByItsReaders)
{
    const std::string dir = VelmarTest::makeTempDir();
    const struct {
        const char* from;
        const char* to;
        mode_t before;
        mode_t after;
    } cases[] = {
        {"a.exe_Pkg_STAGED", "a.exe", 0644, 0755},
        {"b.tmp", "B.EXE", 0600, 0700},
        {"c.tmp", "c.dat", 0644, 0644},
        {"d.exe", "d.exe.old", 0644, 0644},
        {"e.exe", "e2.exe", 0644, 0644}, // already a program's name: left as it was
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        const std::string from = dir + "/" + c.from;
        writeFile(from, "x");
        ASSERT_EQ(::chmod(from.c_str(), c.before), 0);
        ASSERT_TRUE(MoveFileExW(u16(from), u16(dir + "/" + c.to), 0));
        struct stat moved {};
        ASSERT_EQ(::stat((dir + "/" + c.to).c_str(), &moved), 0);
        EXPECT_EQ(moved.st_mode & 07777, c.after);
    }
    // A link moved to a program's name is not followed.
    writeFile(dir + "/target", "x");
    ASSERT_EQ(::chmod((dir + "/target").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_TRUE(MoveFileExW(u16(dir + "/link"), u16(dir + "/link.exe"), 0));
    struct stat target {};
    ASSERT_EQ(::stat((dir + "/target").c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0644u);
}

TEST(MoveFileExW, AWriteFaultInjectedAtTheTargetFailsOrHoldsTheMove)
{
    const std::string dir = VelmarTest::makeTempDir();
    writeFile(dir + "/a", "AAA");
    const std::u16string target = u16(dir + "/b");
    // A counted fault fails the move with its error and leaves the source where it was.
    InjectWriteFailure(target, 1, ERROR_DISK_FULL);
    EXPECT_FALSE(MoveFileExW(u16(dir + "/a"), target, 0));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(readAll(dir + "/a"), "AAA");
    // A waiting fault holds the move until it is cleared.
    InjectWriteFailure(target, 1, 0);
    std::thread mover([&] { EXPECT_TRUE(MoveFileExW(u16(dir + "/a"), target, 0)); });
    while (WaitingInjectedWrites(target) == 0)
        std::this_thread::yield();
    EXPECT_TRUE(exists(dir + "/a"));
    InjectWriteFailure(target, 0, 0);
    mover.join();
    EXPECT_EQ(readAll(dir + "/b"), "AAA");
    EXPECT_FALSE(exists(dir + "/a"));
}

TEST(KnownFolders, TemporaryAndWindowsFoldersUnderTheRoot)
{
    VelmarTest::ScopedMachineRoot root;
    std::u16string temp;
    ASSERT_GT(GetTempPathW(temp), 0u);
    const std::string native = Utf16ToUtf8(temp);
    EXPECT_EQ(native.rfind(root.path() + "/C/Users/", 0), 0u);
    EXPECT_EQ(native.substr(native.size() - 20), "/AppData/Local/Temp/");
    struct stat st {};
    EXPECT_EQ(::stat(native.c_str(), &st), 0);
    std::u16string windows;
    GetWindowsDirectoryW(windows);
    EXPECT_EQ(Utf16ToUtf8(windows), root.path() + "/C/Windows");
    std::u16string path;
    EXPECT_EQ(SHGetFolderPathW(CSIDL_BITBUCKET, path), E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPathW(CSIDL_COMMON_MUSIC | CSIDL_FLAG_CREATE, path), S_OK);
    EXPECT_EQ(Utf16ToUtf8(path), root.path() + "/C/Users/Public/Music");
    EXPECT_EQ(ToNativePath(u"c:\\Users\\x"), root.path() + "/C/Users/x");
}

TEST(GetDriveTypeW, KindsOfMounts)
{
    struct Row {
        const char* device;
        const char* fileSystem;
        DWORD kind;
    };
    const Row rows[] = {{"/dev/sr0", "iso9660", DRIVE_CDROM}, {"/dev/sr0", "udf", DRIVE_CDROM},
                        {"tmpfs", "tmpfs", DRIVE_RAMDISK},    {"server:/x", "nfs4", DRIVE_REMOTE},
                        {"//srv/share", "cifs", DRIVE_REMOTE}, {"overlay", "overlay", DRIVE_FIXED}};
    for (const Row& row : rows)
        EXPECT_EQ(DriveTypeOfMount(row.device, row.fileSystem), row.kind) << row.fileSystem;

    VelmarTest::ScopedMachineRoot root;
    ::mkdir(root.at("C").c_str(), 0755);
    ::symlink("/dev/shm", root.at("M").c_str());
    EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"m:/"), DRIVE_RAMDISK);
    EXPECT_EQ(GetDriveTypeW(u"Z:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeW(u"C:"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeW(u"C:\\Windows"), DRIVE_NO_ROOT_DIR);
}
