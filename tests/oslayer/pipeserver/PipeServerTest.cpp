// The server side of pipes: the socket's owner and mode, what stood at its name, who is at the
// other end of a connection, and the system's error texts.

#include "oslayer/ErrorMapping.h"
#include "oslayer/ErrorText.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/PipeServer.h"
#include "oslayer/Pipes.h"
#include "oslayer/ProcStat.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/UnixSocket.h"

#include <gtest/gtest.h>

#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <vector>
#include <unistd.h>

using namespace oslayer;

namespace {

const std::u16string kName = u"\\\\.\\pipe\\TestPipe";

std::string ownerAndMode(const std::string& path)
{
    return VelmarTest::runShell("stat -c '%U %a' '" + path + "' | tr -d '\\n'");
}

PipeServerHandle create(const char* sddl = nullptr)
{
    SecurityDescriptorPtr descriptor;
    SECURITY_ATTRIBUTES attributes;
    if (sddl) {
        const std::string text(sddl);
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(std::u16string(text.begin(), text.end()),
                                                                         1, descriptor));
        attributes.descriptor = descriptor.get();
    }
    return CreateNamedPipeW(kName, FILE_FLAG_OVERLAPPED | PIPE_ACCESS_DUPLEX, 0, PIPE_UNLIMITED_INSTANCES, 0, 0, 3000,
                            &attributes);
}

} // namespace

TEST(PipeServer, SocketIsTheCreatorsAndNeverWiderThanItsAccessList)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the pipe's server is root's";
    VelmarTest::ScopedMachineRoot root;
    struct Case {
        const char* sddl;
        const char* ownerAndMode;
    };
    const Case cases[] = {
        {nullptr, "root 600"}, // as bind made it
        {"D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", "root 600"},
        {"D:(D;OICI;GA;;;BG)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;SY)", "root 666"},
        {"D:(A;;GR;;;WD)(A;;GA;;;SY)", "root 600"}, // a socket is not read-only for anyone
    };
    for (const Case& c : cases) {
        PipeServerHandle pipe = create(c.sddl);
        ASSERT_TRUE(pipe.isValid()) << GetLastError();
        EXPECT_EQ(ownerAndMode(root.at("pipes/TestPipe")), c.ownerAndMode) << (c.sddl ? c.sddl : "none");
        PipeClient client = OpenPipeClientW(kName, 0);
        EXPECT_TRUE(client.isValid());
    }
    EXPECT_FALSE(CreateNamedPipeW(u"\\\\.\\pipe\\..", 0, 0, 1, 0, 0, 0, nullptr).isValid());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(PipeServer, RemovesWhateverStoodAtTheNameAndSaysWhose)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the pipe's server is root's";
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
    // Root's pipes are in a folder that only root makes entries in.
    const std::string path = root.at("pipes/TestPipe");
    const std::string outside = root.at("C/outside");
    ASSERT_TRUE(CreateDirectories(outside));
    std::ofstream(outside + "/kept") << "kept";
    struct Case {
        const char* name;
        std::function<void()> leave;
        PipeLeftover leftover;
    };
    const Case cases[] = {
        {"nothing", [] {}, PipeLeftover::None},
        {"own socket of an ended server", [&] { ::close(VelmarTest::listenUnixSocket(path)); }, PipeLeftover::Stale},
        {"own plain file", [&] { std::ofstream(path) << "x"; }, PipeLeftover::Foreign},
        {"another account's socket",
         [&] {
             ::close(VelmarTest::listenUnixSocket(path));
             ASSERT_EQ(::chown(path.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
         },
         PipeLeftover::Foreign},
        {"a folder with a file, a folder and links in it",
         [&] {
             ASSERT_TRUE(CreateDirectories(path + "/deeper"));
             std::ofstream(path + "/deeper/file") << "x";
             ASSERT_EQ(::symlink((outside + "/kept").c_str(), (path + "/deeper/to-file").c_str()), 0);
             ASSERT_EQ(::symlink(outside.c_str(), (path + "/to-folder").c_str()), 0);
         },
         PipeLeftover::Foreign},
        {"a link to a folder", [&] { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); }, PipeLeftover::Foreign},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(RemoveEntryNoFollow(path));
        c.leave();
        PipeServerHandle pipe = create();
        ASSERT_TRUE(pipe.isValid()) << c.name << " " << GetLastError();
        EXPECT_EQ(pipe.leftover(), c.leftover) << c.name;
        EXPECT_EQ(ownerAndMode(path), "root 600") << c.name;
        // Nothing that a link named was followed.
        EXPECT_EQ(ownerAndMode(outside + "/kept"), "root 644") << c.name;
    }
}

// Another account can neither take the name of root's pipe nor stand in its way: it cannot
// make entries where root's pipes are, and what it leaves in the shared folder is not looked at.
TEST(PipeServer, AnotherAccountCannotTakeOrBlockTheNameOfRootsPipe)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the pipe's server is root's";
    VelmarTest::ScopedMachineRoot scoped;
    const std::string reachable = VelmarTest::makeSharedTempDir() + "/machine";
    ASSERT_EQ(::mkdir(reachable.c_str(), 0755), 0);
    ::setenv("VELMAR_MACHINE_ROOT", reachable.c_str(), 1);
    ASSERT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
    const std::string shared = reachable + "/objects/TestPipe";
    const std::string rooted = reachable + "/pipes/TestPipe";
    const pid_t squatter = VelmarTest::startInChild(
        [&] {
            // A folder at the name in the shared folder, and one in root's.
            const bool sharedMade = ::mkdir(shared.c_str(), 0755) == 0;
            const bool rootedRefused = ::mkdir(rooted.c_str(), 0755) != 0 && errno == EACCES;
            return sharedMade && rootedRefused ? 0 : 1;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    ASSERT_EQ(VelmarTest::waitForChild(squatter), 0);
    PipeServerHandle pipe = create("D:(A;;GA;;;WD)");
    ASSERT_TRUE(pipe.isValid()) << GetLastError();
    EXPECT_EQ(ownerAndMode(rooted), "root 666");
    EXPECT_EQ(PipeSocketPath(kName), rooted);
    const pid_t client = VelmarTest::startInChild(
        [] {
            PipeClient pipe = OpenPipeClientW(kName, 0);
            return pipe.isValid() && CheckPipeServerAccount(pipe.fd()) == ERROR_SUCCESS ? 0 : 1;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    EXPECT_EQ(VelmarTest::waitForChild(client), 0);
    ::unsetenv("VELMAR_MACHINE_ROOT");
}

// The kernel names the sender of every read: a process that shares a connection is told apart
// from the one that made it.
TEST(PipeServer, EachReadNamesTheProcessThatSentIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the pipe's server is root's";
    VelmarTest::ScopedMachineRoot root;
    PipeServerHandle pipe = create();
    ASSERT_TRUE(pipe.isValid());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int tell = report[1];
    const pid_t child = VelmarTest::startInChild([tell] {
        PipeClient client = OpenPipeClientW(kName, 0);
        if (!client.isValid() || ::write(client.fd(), "a", 1) != 1)
            return 1;
        // A second process on the same connection.
        const pid_t shared = ::fork();
        if (shared == 0) {
            const pid_t self = ::getpid();
            (void)!::write(tell, &self, sizeof self);
            _exit(::write(client.fd(), "b", 1) == 1 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(shared, &status, 0);
        char go;
        (void)!::read(client.fd(), &go, 1);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    });
    ::close(report[1]);
    pid_t sharer = 0;
    ASSERT_EQ(::read(report[0], &sharer, sizeof sharer), static_cast<ssize_t>(sizeof sharer));
    ::close(report[0]);
    const int connection = ::accept4(pipe.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    std::vector<std::pair<std::string, DWORD>> reads;
    while (reads.size() < 2) {
        pollfd wait {connection, POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 10000), 1);
        char buffer[16];
        PipeSender sender;
        const ssize_t got = ReceiveFromPipe(connection, buffer, sizeof buffer, sender);
        ASSERT_GT(got, 0);
        reads.emplace_back(std::string(buffer, static_cast<size_t>(got)), sender.processId);
    }
    const std::vector<std::pair<std::string, DWORD>> expected = {{"a", static_cast<DWORD>(child)},
                                                                 {"b", static_cast<DWORD>(sharer)}};
    EXPECT_EQ(reads, expected);
    (void)!::write(connection, "g", 1);
    EXPECT_EQ(VelmarTest::waitForChild(child), 0);
    ::close(connection);
}

TEST(PipeServer, PeerIsTheConnectingProcessWhileItRuns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the pipe's server is root's";
    // The build tree may be out of an ordinary user's reach: a root below a folder open to all.
    VelmarTest::ScopedMachineRoot scoped;
    const std::string reachable = VelmarTest::makeSharedTempDir() + "/machine";
    ASSERT_EQ(::mkdir(reachable.c_str(), 0755), 0);
    ::setenv("VELMAR_MACHINE_ROOT", reachable.c_str(), 1);
    PipeServerHandle pipe = create("D:(A;;GA;;;WD)");
    ASSERT_TRUE(pipe.isValid());
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const int wait = gate[0];
    // Closing the gate lets the child end, also when an assertion stops the test early.
    struct Gate {
        int fd;
        ~Gate() { ::close(fd); }
    } release {gate[1]};
    const pid_t child = VelmarTest::startInChild(
        [wait] {
            PipeClient client = OpenPipeClientW(kName, 0);
            const bool rootServer = CheckPipeServerAccount(client.fd()) == ERROR_SUCCESS;
            char go;
            (void)!::read(wait, &go, 1);
            return client.isValid() && rootServer ? 0 : 1;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    pollfd incoming {pipe.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, 10000), 1) << "the child did not connect";
    const int connection = ::accept(pipe.fd(), nullptr, nullptr);
    ASSERT_GE(connection, 0);
    PipePeer peer;
    ASSERT_TRUE(GetPipePeer(connection, peer));
    EXPECT_EQ(peer.processId, static_cast<DWORD>(child));
    EXPECT_EQ(peer.uid, VelmarTest::nobodyUid());
    ProcStat stat;
    ASSERT_TRUE(ReadProcStat(child, stat));
    EXPECT_EQ(peer.startTicks, stat.startTicks);
    EXPECT_TRUE(PipePeerAlive(peer));
    DWORD id = 0;
    EXPECT_TRUE(GetNamedPipeClientProcessId(connection, id));
    EXPECT_EQ(id, static_cast<DWORD>(child));

    (void)!::write(gate[1], "g", 1);
    const int result = VelmarTest::waitForChild(child);
    EXPECT_EQ(result, 0);
    // Its end is seen through the handle taken at the start, whatever process carries its id now.
    EXPECT_FALSE(PipePeerAlive(peer));
    PipePeer late;
    EXPECT_FALSE(GetPipePeer(connection, late));
    EXPECT_FALSE(late.isKnown());
    ::close(connection);
    ::close(gate[0]);
}

TEST(ErrorText, SystemMessagesOfKnownNumbersOnly)
{
    std::u16string text = u"before";
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, text), 19u);
    EXPECT_EQ(text, u"Access is denied.\r\n");
    text = u"before";
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 987654, 0, text), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(FormatMessageW(0, nullptr, ERROR_ACCESS_DENIED, 0, text), 0u);
    EXPECT_EQ(text, u"before");
}
