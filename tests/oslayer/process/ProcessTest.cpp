#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Pipes.h"
#include "oslayer/Processes.h"
#include "oslayer/ToolhelpSnapshot.h"
#include "oslayer/UserProcess.h"
#include "oslayer/Utf.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "helpers/UnixSocket.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace oslayer;

namespace {

std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string imagePath(const ProcessHandle& process, DWORD room, DWORD* error = nullptr)
{
    std::u16string buffer(room, u'\0');
    DWORD size = room;
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
        if (error)
            *error = GetLastError();
        return {};
    }
    return Utf16ToUtf8(buffer.substr(0, size));
}

} // namespace

TEST(Process, OpenProcessRefusesUnknownPidsAndMissingRights)
{
    for (DWORD pid : {0u, 0x7FFFFFF0u}) {
        ProcessHandle h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
        EXPECT_FALSE(h.isValid());
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << pid;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "the unprivileged side needs root to drop to nobody";
    // An ordinary user against this root process: it may look, not terminate or reach in.
    const DWORD rootPid = static_cast<DWORD>(getpid());
    const int child = VelmarTest::runInChild(
        [rootPid] {
            struct Case {
                DWORD access;
                DWORD error;
            };
            const Case cases[] = {
                {PROCESS_TERMINATE, ERROR_ACCESS_DENIED},
                {PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION, ERROR_ACCESS_DENIED},
                {PROCESS_QUERY_INFORMATION, ERROR_ACCESS_DENIED},
                {PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, ERROR_SUCCESS},
            };
            int failures = 0;
            for (const Case& c : cases) {
                SetLastError(0);
                ProcessHandle h = OpenProcess(c.access, false, rootPid);
                failures += (h.isValid() != (c.error == ERROR_SUCCESS)) || (!h.isValid() && GetLastError() != c.error);
            }
            // The limited handle opens, but the image path of root's process stays unreadable.
            ProcessHandle limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, rootPid);
            DWORD error = 0;
            failures += !imagePath(limited, 4096, &error).empty() || error != ERROR_ACCESS_DENIED;
            FILETIME created, a, b, c;
            failures += !GetProcessTimes(limited, created, a, b, c);
            return failures;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    EXPECT_EQ(child, 0);
}

TEST(Process, ImagePathStartTimeAndSnapshot)
{
    VelmarTest::HeldChild cat({"cat"});
    ASSERT_GT(cat.pid(), 0);
    ProcessHandle process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, false,
                                        static_cast<DWORD>(cat.pid()));
    ASSERT_TRUE(process.isValid());
    EXPECT_EQ(imagePath(process, 260), realPath("/proc/" + std::to_string(cat.pid()) + "/exe"));
    DWORD error = 0;
    EXPECT_EQ(imagePath(process, 4, &error), "");
    EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);

    // The same process gives the same start time through every handle; it lies in this run.
    FILETIME first, second, unused1, unused2, unused3;
    ASSERT_TRUE(GetProcessTimes(process, first, unused1, unused2, unused3));
    ProcessHandle again = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, static_cast<DWORD>(cat.pid()));
    ASSERT_TRUE(GetProcessTimes(again, second, unused1, unused2, unused3));
    EXPECT_EQ(CompareFileTime(first, second), 0);
    const FILETIME now = FileTimeFromUnix(std::time(nullptr) + 2, 0);
    const FILETIME hourAgo = FileTimeFromUnix(std::time(nullptr) - 3600, 0);
    EXPECT_EQ(CompareFileTime(first, now), -1);
    EXPECT_EQ(CompareFileTime(first, hourAgo), 1);

    ToolhelpSnapshot snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    bool foundChild = false, foundSelf = false;
    for (bool more = Process32FirstW(snapshot, entry); more; more = Process32NextW(snapshot, entry)) {
        if (entry.th32ProcessID == static_cast<DWORD>(cat.pid())) {
            foundChild = true;
            EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(getpid()));
            EXPECT_EQ(entry.szExeFile, u"cat");
        }
        if (entry.th32ProcessID == static_cast<DWORD>(getpid())) {
            foundSelf = true;
            EXPECT_EQ(entry.szExeFile, u"oslayer_process");
        }
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(foundChild);
    EXPECT_TRUE(foundSelf);

    // Termination needs the right and ends the process with SIGKILL; an ended one gives 5.
    EXPECT_FALSE(TerminateProcess(again, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(TerminateProcess(process, 1));
    const int status = cat.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(TerminateProcess(process, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The handle stays bound to the ended process rather than to whoever gets its pid.
    EXPECT_FALSE(GetProcessTimes(process, first, unused1, unused2, unused3));
}

// A child that has ended but that its parent has not yet waited for is no running process: the
// snapshot leaves it out.
TEST(Process, SnapshotLeavesOutAnEndedChildNotYetWaitedFor)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    siginfo_t ended {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0); // ended, not reaped
    ToolhelpSnapshot snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    bool listed = false, self = false;
    for (bool more = Process32FirstW(snapshot, entry); more; more = Process32NextW(snapshot, entry)) {
        listed = listed || entry.th32ProcessID == static_cast<DWORD>(child);
        self = self || entry.th32ProcessID == static_cast<DWORD>(getpid());
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(self);
    EXPECT_FALSE(listed);
}

TEST(Process, ImagePathsOverTheBufferGiveInsufficientBuffer)
{
    std::string folder = VelmarTest::makeTempDir();
    while (folder.size() < 300)
        folder += "/" + std::string(60, 'd');
    ASSERT_TRUE(CreateDirectories(folder));
    const std::string program = folder + "/cat";
    ASSERT_EQ(VelmarTest::runShell("cp \"$(command -v cat)\" '" + program + "' && echo ok"), "ok\n");
    VelmarTest::HeldChild child({program});
    ASSERT_GT(child.pid(), 0);
    ProcessHandle process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, static_cast<DWORD>(child.pid()));
    DWORD error = 0;
    EXPECT_EQ(imagePath(process, 261, &error), "");
    EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(imagePath(process, 4096), realPath(program));
}

// A process started by another (a service starting an elevated program) whose starter left no
// record of its end, as when the starter ended first: its exit code is still read.
TEST(Process, TheExitCodeOfAProcessReapedByAnotherWithoutARecord)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("objects/exits")));
    int release[2];
    int report[2];
    ASSERT_EQ(::pipe(release), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ::close(release[1]);
        const pid_t program = ::fork();
        if (program == 0) {
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(7);
        }
        (void)!::write(report[1], &program, sizeof program);
        int status = 0;
        ::waitpid(program, &status, 0);
        ::_exit(0);
    }
    ::close(release[0]);
    ::close(report[1]);
    pid_t program = -1;
    ASSERT_EQ(::read(report[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
    ::close(report[0]);
    ProcessHandle process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, false, static_cast<DWORD>(program));
    ASSERT_TRUE(process.isValid());
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, code)) << GetLastError();
    EXPECT_EQ(code, 7u);
}

TEST(Pipes, ClientOpenMapsToTheSocketAndItsErrors)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("objects")));
    EXPECT_EQ(PipeSocketPath(u"\\\\.\\PIPE\\VelmarClientService"), root.at("objects/VelmarClientService"));
    for (const char16_t* bad : {u"\\\\.\\pipe\\..", u"\\\\.\\pipe\\a/b", u"\\\\.\\pipe\\", u"C:\\file"}) {
        EXPECT_EQ(PipeSocketPath(bad), "");
        EXPECT_FALSE(OpenPipeClientW(bad, 0).isValid());
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }

    EXPECT_FALSE(OpenPipeClientW(u"\\\\.\\pipe\\VelmarClientService", 0).isValid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    const std::string longName(80, 'p'); // the full path is longer than a socket address holds
    for (const std::string& name : {std::string("VelmarClientService"), longName}) {
        const int server = VelmarTest::listenUnixSocket(root.at("objects/" + name));
        ASSERT_GE(server, 0) << name;
        PipeClient client = OpenPipeClientW(u"\\\\.\\pipe\\" + Utf8ToUtf16(name), 0);
        ASSERT_TRUE(client.isValid()) << GetLastError();
        const int accepted = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        ASSERT_EQ(write(client.fd(), "x", 1), 1);
        char c = 0;
        EXPECT_EQ(read(accepted, &c, 1), 1);
        close(accepted);
        close(server);
    }
    // A socket whose server has gone reads as no pipe.
    EXPECT_FALSE(OpenPipeClientW(u"\\\\.\\pipe\\VelmarClientService", 0).isValid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    if (geteuid() != 0)
        GTEST_SKIP() << "the refused side needs root to drop to nobody";
    const std::string guarded = root.at("objects/Guarded");
    const int server = VelmarTest::listenUnixSocket(guarded);
    ASSERT_GE(server, 0);
    ASSERT_EQ(chmod(guarded.c_str(), 0), 0);
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    const int child = VelmarTest::runInChild(
        [] {
            PipeClient refused = OpenPipeClientW(u"\\\\.\\pipe\\Guarded", 0);
            return !refused.isValid() && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    EXPECT_EQ(child, 0);
    close(server);
}

// The pipe folder is root's and shared: another account may bind a name in it first, but not
// replace root's, and a client that checks its peer learns that the server is not root.
TEST(Pipes, ClientTellsARootServerFromAnotherAccountsSquatter)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    for (const char* folder : {"objects", "objects/Global"}) {
        struct stat st {};
        ASSERT_EQ(stat(root.at(folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_uid, 0u) << folder;
        EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
    }
    const int rootServer = VelmarTest::listenUnixSocket(root.at("objects/RootService"));
    ASSERT_GE(rootServer, 0);

    int bound[2], release[2];
    ASSERT_EQ(pipe(bound), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t squatter = VelmarTest::startInChild(
        [&] {
            close(release[1]);
            const int fd = VelmarTest::listenUnixSocket(root.at("objects/VelmarClientService"));
            // Replacing root's socket is refused by the folder's sticky bit.
            const bool replaced = unlink(root.at("objects/RootService").c_str()) == 0;
            const char told = fd >= 0 && !replaced ? 'y' : 'n';
            if (write(bound[1], &told, 1) != 1)
                return 1;
            char ignored;
            return read(release[0], &ignored, 1) >= 0 ? 0 : 1;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    char told = 0;
    ASSERT_EQ(read(bound[0], &told, 1), 1);
    EXPECT_EQ(told, 'y');

    PipeClient squatted = OpenPipeClientW(u"\\\\.\\pipe\\VelmarClientService", 0);
    ASSERT_TRUE(squatted.isValid()) << GetLastError();
    EXPECT_EQ(CheckPipeServerAccount(squatted.fd()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CheckPipeServerAccount(squatted.fd(), VelmarTest::nobodyUid()), ERROR_SUCCESS);
    PipeClient genuine = OpenPipeClientW(u"\\\\.\\pipe\\RootService", 0);
    ASSERT_TRUE(genuine.isValid()) << GetLastError();
    EXPECT_EQ(CheckPipeServerAccount(genuine.fd()), ERROR_SUCCESS);
    EXPECT_EQ(CheckPipeServerAccount(-1), ERROR_INVALID_HANDLE);

    close(release[1]);
    EXPECT_EQ(VelmarTest::waitForChild(squatter), 0);
    for (int fd : {bound[0], bound[1], release[0], rootServer})
        close(fd);
}
