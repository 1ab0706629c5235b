// The server side of pipes: the socket's owner and mode, what stood at its name, who is at the
// other end of a connection, and the system's error texts.

#include "oslayer/ErrorMapping.h"
#include "oslayer/ErrorText.h"
#include "oslayer/MachineRoot.h"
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
        EXPECT_EQ(ownerAndMode(root.at("objects/TestPipe")), c.ownerAndMode) << (c.sddl ? c.sddl : "none");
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
    ASSERT_TRUE(CreateDirectories(root.at("objects")));
    const std::string path = root.at("objects/TestPipe");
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
    };
    for (const Case& c : cases) {
        ::unlink(path.c_str());
        c.leave();
        PipeServerHandle pipe = create();
        ASSERT_TRUE(pipe.isValid()) << c.name;
        EXPECT_EQ(pipe.leftover(), c.leftover) << c.name;
        EXPECT_EQ(ownerAndMode(path), "root 600") << c.name;
    }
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
