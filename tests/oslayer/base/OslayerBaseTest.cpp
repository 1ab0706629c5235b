#include "oslayer/Account.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/ExitCode.h"
#include "oslayer/FileTime.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/Utf.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace oslayer;

TEST(MachineRoot, FollowsEnvironmentAndMapsDriveLetters)
{
    VelmarTest::ScopedMachineRoot root;
    EXPECT_EQ(MachineRoot(), root.path());
    EXPECT_EQ(MachineRootPath("registry"), root.path() + "/registry");
    struct Case { const char* in; std::string out; };
    const Case cases[] = {
        {"C:\\Program Files\\Velmar", root.path() + "/C/Program Files/Velmar"},
        {"d:/Games", root.path() + "/D/Games"},
        {"C:\\", root.path() + "/C"},
        {"relative\\path", "relative/path"},
        {"/already/linux", "/already/linux"},
        {"CC:\\x", "CC:/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapWindowsPath(c.in), c.out) << c.in;
}

TEST(MachineRoot, DefaultsToTheMachinesSystemFolder)
{
    VelmarTest::ScopedMachineRoot root;
    unsetenv("VELMAR_MACHINE_ROOT");
    EXPECT_EQ(MachineRoot(), "/var/lib/velmar-machine");
}

TEST(MachineRoot, AdministratorOnlyFiles)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string dir = VelmarTest::makeTempDir("adminonly");
    const std::string file = dir + "/YarroCore.ini";
    { std::ofstream(file) << "[Bootstrap]\n"; }
    const std::string link = dir + "/link.ini";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        const char* path;
        bool expected;
    } cases[] = {
        {"root's, 0644", 0644, 0, file.c_str(), true},
        {"root's, 0600", 0600, 0, file.c_str(), true},
        {"group may write", 0664, 0, file.c_str(), false},
        {"others may write", 0646, 0, file.c_str(), false},
        {"another account's", 0644, VelmarTest::nobodyUid(), file.c_str(), false},
        {"a link to root's file", 0644, 0, link.c_str(), false},
        {"a folder", 0755, 0, dir.c_str(), false},
        {"missing", 0644, 0, "/nonexistent/YarroCore.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(file.c_str(), c.owner, 0), 0);
        EXPECT_EQ(oslayer::IsAdministratorOnlyFile(c.path), c.expected);
    }
}

TEST(ErrorMapping, ErrnoValuesBecomeWindowsErrors)
{
    struct Case { int err; DWORD win; };
    const Case cases[] = {{0, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EEXIST, 183},
                          {EINVAL, 87}, {ENOSPC, 112}, {ENOTEMPTY, 145}, {EROFS, 19},
                          {ENAMETOOLONG, 206}, {EXDEV, 17}, {EDOM, 31}};
    for (const Case& c : cases)
        EXPECT_EQ(ErrnoToWinError(c.err), c.win) << c.err;
}

TEST(ErrorMapping, LastErrorIsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD other = 1234;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(KnownFolders, ResolveBelowTheSystemDriveAndExistFromTheFirstQuery)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string user = CurrentUserName();
    ASSERT_FALSE(user.empty());
    std::u16string path;
    // As on Windows, the folder is there without CSIDL_FLAG_CREATE.
    ASSERT_EQ(SHGetFolderPathW(CSIDL_LOCAL_APPDATA, path), S_OK);
    EXPECT_EQ(Utf16ToUtf8(path), root.path() + "/C/Users/" + user + "/AppData/Local");
    struct stat st {};
    ASSERT_EQ(stat(Utf16ToUtf8(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((root.path() + "/C/Users/" + user).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the profile is owner-only";
    ASSERT_EQ(stat((root.path() + "/C/Users").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u) << "each account makes its own profile, none replaces another's";
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(SHGetFolderPathW(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, path), S_OK);
    EXPECT_EQ(Utf16ToUtf8(path), root.path() + "/C/Users/" + user + "/AppData/Local");
    for (int machineWide : {CSIDL_COMMON_APPDATA, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_WINDOWS,
                            CSIDL_SYSTEM, CSIDL_COMMON_DOCUMENTS}) {
        ASSERT_EQ(SHGetFolderPathW(machineWide, path), S_OK) << machineWide;
        ASSERT_EQ(stat(Utf16ToUtf8(path).c_str(), &st), 0) << machineWide;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << machineWide;
    }
    EXPECT_EQ(KnownFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE), root.path() + "/C/ProgramData");
    EXPECT_EQ(KnownFolderLocation(CSIDL_PROGRAM_FILESX86), root.path() + "/C/Program Files (x86)");
    EXPECT_EQ(SHGetFolderPathW(0x7F, path), E_INVALIDARG);
}

TEST(Utf, RoundTripsEveryPlaneAndReplacesInvalidBytes)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, (std::u16string {u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_EQ(Utf8ToUtf16("\xC0\x80x"), (std::u16string {0xFFFD, 0xFFFD, u'x'}));
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), (std::u16string {0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_EQ(Utf16ToUtf8(std::u16string {0xD800}), "\xEF\xBF\xBD");
}

TEST(Account, ThreadIdsDifferBetweenThreads)
{
    const auto mine = GetCurrentThreadId();
    std::uint32_t other = mine;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(GetCurrentThreadId(), mine);
    // A forked child's one thread has its own id, whatever its parent's thread knew.
    EXPECT_EQ(VelmarTest::runInChild([] {
                  return GetCurrentThreadId() == static_cast<std::uint32_t>(syscall(SYS_gettid)) ? 0 : 1;
              }),
              0);
}

TEST(ExitCode, MinusOneArrivesAs255)
{
    EXPECT_TRUE(ExitCodeEquals(255, -1));
    EXPECT_TRUE(ExitCodeEquals(0, 256));
    EXPECT_FALSE(ExitCodeEquals(1, 0));
}

TEST(AtomicFile, ReplaceKeepsModeAndLeavesNoTemporaryFiles)
{
    const std::string dir = VelmarTest::makeTempDir();
    const std::string path = dir + "/hive.reg";
    ASSERT_EQ(ReplaceFileAtomically(path, "one", 0600), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    chmod(path.c_str(), 0640);
    ASSERT_EQ(ReplaceFileAtomically(path, "two"), ERROR_SUCCESS);
    std::string content;
    ASSERT_EQ(ReadWholeFile(path, content), ERROR_SUCCESS);
    EXPECT_EQ(content, "two");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const std::string listing = VelmarTest::runShell("ls -A '" + dir + "'");
    EXPECT_EQ(listing, "hive.reg\nhive.reg.lock\n");
    EXPECT_EQ(ReadWholeFile(dir + "/missing", content), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReplaceFileAtomically(dir + "/no/such/folder/x", "y"), ERROR_FILE_NOT_FOUND);
}

// A bound refuses a larger file before any room is taken for it (1 TiB of hole would end the
// process), also a file that says nothing of its size (/proc) or grows past the bound while read;
// a file with a hole is refused unread where holes are refused.
TEST(AtomicFile, ReadWholeFileRefusesAFileBeyondItsBoundOrWithAHole)
{
    const std::string dir = VelmarTest::makeTempDir();
    struct Case {
        const char* name;
        const char* make; // shell command that makes the file at $F, or an existing path
        unsigned long long maxSize;
        FileHoles holes;
        DWORD expected;
        size_t size; // of what is read
    };
    const Case cases[] = {
        {"at the bound", "printf 1234 > $F", 4, FileHoles::Refused, ERROR_SUCCESS, 4},
        {"one byte beyond", "printf 12345 > $F", 4, FileHoles::Refused, ERROR_FILE_TOO_LARGE, 0},
        {"empty", ": > $F", 0, FileHoles::Refused, ERROR_SUCCESS, 0},
        {"a tebibyte of hole", "truncate -s 1T $F", 1ULL << 30, FileHoles::Read, ERROR_FILE_TOO_LARGE, 0},
        {"a hole within the bound", "truncate -s 1M $F", 1ULL << 30, FileHoles::Refused, ERROR_BAD_EXE_FORMAT, 0},
        {"a hole read where allowed", "truncate -s 1M $F", 1ULL << 30, FileHoles::Read, ERROR_SUCCESS, 1 << 20},
        {"a hole after written bytes", "printf x > $F && truncate -s 1M $F", 1ULL << 30, FileHoles::Refused,
         ERROR_BAD_EXE_FORMAT, 0},
        {"written whole", "head -c 1M /dev/zero > $F", 1ULL << 30, FileHoles::Refused, ERROR_SUCCESS, 1 << 20},
        {"unbounded", "head -c 100000 /dev/zero > $F", kAnyFileSize, FileHoles::Read, ERROR_SUCCESS, 100000},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/f" + std::to_string(++made);
        ASSERT_EQ(VelmarTest::runShell("F='" + path + "' && " + c.make + " && echo ok"), "ok\n");
        std::string content = "left";
        EXPECT_EQ(ReadWholeFile(path, content, c.maxSize, c.holes), c.expected);
        EXPECT_EQ(content.size(), c.size);
    }
    // /proc gives no size: the bound holds while reading.
    std::string environment;
    ASSERT_EQ(ReadWholeFile("/proc/self/environ", environment), ERROR_SUCCESS);
    ASSERT_GT(environment.size(), 2u);
    std::string bounded;
    EXPECT_EQ(ReadWholeFile("/proc/self/environ", bounded, environment.size() - 1), ERROR_FILE_TOO_LARGE);
    EXPECT_TRUE(bounded.empty());
    EXPECT_EQ(ReadWholeFile("/proc/self/environ", bounded, environment.size()), ERROR_SUCCESS);
    // The read-modify-write reads with the same bound and leaves a larger file as it is.
    const std::string grown = dir + "/grown";
    ASSERT_EQ(ReplaceFileAtomically(grown, ""), ERROR_SUCCESS);
    ASSERT_EQ(::truncate(grown.c_str(), 1LL << 40), 0);
    bool edited = false;
    EXPECT_EQ(UpdateFileAtomically(
                  grown, [&](std::string&, bool) { return edited = true; }, 0600, 1 << 20),
              ERROR_FILE_TOO_LARGE);
    EXPECT_FALSE(edited);
}

// Writers in several processes and threads each add one line under the lock: nothing is lost.
TEST(AtomicFile, ConcurrentUpdatesFromProcessesAndThreadsLoseNothing)
{
    const std::string path = VelmarTest::makeTempDir() + "/counter.txt";
    constexpr int kProcesses = 4, kThreads = 4, kRounds = 25;
    auto work = [&](int id) {
        for (int i = 0; i < kRounds; ++i)
            UpdateFileAtomically(path, [&](std::string& content, bool) {
                content += std::to_string(id) + "\n";
                return true;
            });
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(VelmarTest::startInChild([&, p] {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back(work, p * 10 + t);
            for (auto& t : threads)
                t.join();
            return 0;
        }));
    }
    for (pid_t pid : children)
        EXPECT_EQ(VelmarTest::waitForChild(pid), 0);
    std::string content;
    ASSERT_EQ(ReadWholeFile(path, content), ERROR_SUCCESS);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), kProcesses * kThreads * kRounds);
}

TEST(AtomicFile, LockRefusesALinkPlantedAtItsName)
{
    const std::string dir = VelmarTest::makeTempDir();
    const std::string elsewhere = dir + "/elsewhere";
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/hive.reg.lock").c_str()), 0);
    FileLock lock(dir + "/hive.reg");
    EXPECT_FALSE(lock.locked());
    EXPECT_NE(lock.error(), ERROR_SUCCESS);
    struct stat st {};
    EXPECT_NE(lstat(elsewhere.c_str(), &st), 0) << "nothing is made where the link leads";
    EXPECT_NE(ReplaceFileAtomically(dir + "/hive.reg", "x"), ERROR_SUCCESS);
}

namespace {

// Waits up to `milliseconds` for a child of startInChild; its exit status, or -1 when it did not
// end in time (it is then killed) or did not exit normally.
int waitForChildWithin(pid_t child, int milliseconds)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd ended {pidfd, POLLIN, 0};
    const bool inTime = pidfd >= 0 && ::poll(&ended, 1, milliseconds) == 1;
    if (pidfd >= 0)
        ::close(pidfd);
    if (!inTime)
        ::kill(child, SIGKILL);
    const int status = VelmarTest::waitForChild(child);
    return inTime ? status : -1;
}

} // namespace

// Another account can neither hold a writer's lock nor squat its temporary file: the writer of a
// shared folder gets an error at once, never a wait without end, and its write goes through.
TEST(AtomicFile, AnotherAccountCannotStallOrBlockAWriter)
{
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string hive = shared + "/hive.reg";

    // A lock file made and held by another account is refused, not waited for.
    int holding[2], release[2];
    ASSERT_EQ(::pipe(holding), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = VelmarTest::startInChild(
        [&] {
            ::close(release[1]); // so that the test's close ends the wait below
            const int fd = ::open((hive + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            const char held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 'y' : 'n';
            if (::write(holding[1], &held, 1) != 1)
                return 1;
            char ignored;
            return ::read(release[0], &ignored, 1) >= 0 ? 0 : 1;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    char held = 0;
    ASSERT_EQ(::read(holding[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    const pid_t writer = VelmarTest::startInChild([&] { return static_cast<int>(ReplaceFileAtomically(hive, "x")); });
    EXPECT_EQ(waitForChildWithin(writer, 5000), static_cast<int>(ERROR_ACCESS_DENIED));
    ::close(release[1]);
    EXPECT_EQ(VelmarTest::waitForChild(holder), 0);
    for (int fd : {holding[0], holding[1], release[0]})
        ::close(fd);
    ASSERT_EQ(::unlink((hive + ".lock").c_str()), 0);

    // The writer's own lock file is its alone: another account cannot even open it to hold it.
    ASSERT_EQ(ReplaceFileAtomically(hive, "one"), ERROR_SUCCESS);
    EXPECT_EQ(VelmarTest::runAsNobody([&] { return ::open((hive + ".lock").c_str(), O_RDONLY) < 0 ? 0 : 1; }), 0);

    // Names derived from the writer's process id and a counter are all taken beforehand.
    const pid_t self = ::getpid();
    EXPECT_EQ(VelmarTest::runAsNobody([&] {
                  for (int n = 0; n < 2048; ++n) {
                      const int fd = ::open((hive + ".tmp." + std::to_string(self) + "." + std::to_string(n)).c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL, 0644);
                      if (fd < 0)
                          return 1;
                      ::close(fd);
                  }
                  return 0;
              }),
              0);
    EXPECT_EQ(ReplaceFileAtomically(hive, "two"), ERROR_SUCCESS);
    std::string content;
    ASSERT_EQ(ReadWholeFile(hive, content), ERROR_SUCCESS);
    EXPECT_EQ(content, "two");
}

// A lock that its own account holds too long ends the wait with a time-out.
TEST(AtomicFile, LockWaitIsBounded)
{
    const std::string path = VelmarTest::makeTempDir() + "/hive.reg";
    FileLock first(path);
    ASSERT_TRUE(first.locked());
    FileLock second(path, true, 50);
    EXPECT_FALSE(second.locked());
    EXPECT_EQ(second.error(), ERROR_TIMEOUT);
}

TEST(NativePath, FolderAndNameOfAPath)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"/a/b/c", "/a/b", "c"}, {"/top", "/", "top"}, {"bare", ".", "bare"},
        {"rel/x", "rel", "x"},   {"/a/b/", "/a/b", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(NameOf(c.path), c.name) << c.path;
    }
    const std::string dir = VelmarTest::makeTempDir();
    EXPECT_TRUE(IsFolder(dir));
    EXPECT_FALSE(IsFolder(dir + "/missing"));
}

// A tree as deep as any account cares to make is removed whole, holding one folder at a time: a
// chain of 20,000 folders with a file and a link at its foot. The link goes as a link; the folder
// it names, outside the tree, keeps its file. The tree is made in memory (/dev/shm): on a disk,
// removing 20,000 folders takes the better part of a minute whatever removes them.
TEST(NativePath, RemovingADeepTreeWalksItWithoutFollowingLinks)
{
    std::string dir = "/dev/shm/velmar-deep-tree.XXXXXX";
    ASSERT_NE(::mkdtemp(&dir[0]), nullptr) << std::strerror(errno);
    const std::string outside = dir + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    ASSERT_TRUE(std::ofstream(outside + "/kept").good());
    const std::string top = dir + "/tree";
    ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < 20000; ++level) {
        ASSERT_EQ(::mkdirat(folder, "d", 0700), 0) << level;
        const int inner = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = inner;
        ASSERT_GE(folder, 0) << level;
    }
    const int file = ::openat(folder, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    ::close(file);
    EXPECT_EQ(::symlinkat(outside.c_str(), folder, "link"), 0);
    ::close(folder);

    ASSERT_TRUE(RemoveEntryNoFollow(top)) << std::strerror(errno);
    struct stat st {};
    EXPECT_NE(::lstat(top.c_str(), &st), 0);
    EXPECT_EQ(::stat((outside + "/kept").c_str(), &st), 0);
    ::unlink((outside + "/kept").c_str());
    ::rmdir(outside.c_str());
    ::rmdir(dir.c_str());
}

TEST(FileTime, UnixTimesCountFrom1601)
{
    EXPECT_EQ(UnixToFileTime(0, 0), 116444736000000000ull);
    EXPECT_EQ(UnixToFileTime(1, 250), 116444736010000002ull);
    EXPECT_EQ(UnixToFileTime(-11644473600LL, 0), 0u);
    EXPECT_EQ(UnixToFileTime(-11644473601LL, 0), 0u) << "before 1601 there is no file time";
    const FILETIME split = FileTimeFromUnix(0, 0);
    EXPECT_EQ(FileTimeToUint64(split), 116444736000000000ull);
    EXPECT_EQ(split.dwHighDateTime, 116444736000000000ull >> 32);
}
