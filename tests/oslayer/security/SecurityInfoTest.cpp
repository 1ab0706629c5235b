#include "oslayer/AtomicFile.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/Sid.h"
#include "oslayer/Utf.h"
#include "helpers/ChildProcess.h"
#include "helpers/FifoReader.h"
#include "helpers/TestEnvironment.h"
#include "helpers/UnixSocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace oslayer;

namespace {

constexpr DWORD kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

std::string sddlOf(const std::string& object, DWORD parts = kAll)
{
    SecurityDescriptor sd;
    const DWORD error = GetNamedSecurityInfoW(Utf8ToUtf16(object), SE_FILE_OBJECT, parts, sd);
    if (error != ERROR_SUCCESS)
        return "error " + std::to_string(error);
    std::u16string text;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, parts, text))
        return "convert failed";
    return Utf16ToUtf8(text);
}

void keep(const std::string& object, const std::string& sddl)
{
    struct stat st {};
    ASSERT_EQ(stat(object.c_str(), &st), 0);
    std::string store;
    ASSERT_TRUE(KeptSecurityLocation(object, store));
    ASSERT_TRUE(CreateDirectories(MachineRootPath("security")));
    char head[64];
    std::snprintf(head, sizeof head, "uid=%u mode=%o\n", static_cast<unsigned>(st.st_uid), st.st_mode & 07777);
    ASSERT_EQ(WriteFileAtomically(store, head + sddl + "\n"), ERROR_SUCCESS);
}

} // namespace

TEST(SecurityInfo, BuiltFromOwnerAndMode)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("C/Program Files (x86)")));
    const std::string folder = root.at("C/Program Files (x86)");
    const std::string file = folder + "/YarroCore.ini";
    ASSERT_EQ(WriteFileAtomically(file, "x"), ERROR_SUCCESS);
    std::u16string ownerSid;
    ASSERT_TRUE(ConvertSidToStringSidW(SidForUid(getuid()), ownerSid));
    const std::string owner = getuid() == 0 ? "SY" : Utf16ToUtf8(ownerSid);
    const std::string group = getgid() == 0 ? "BA" : "BU";

    struct Case {
        std::string object;
        mode_t mode;
        std::string dacl;
    };
    const Case cases[] = {
        {folder, 0755, "D:P(A;;FA;;;OW)(A;;FRFX;;;WD)"},
        {folder, 0700, "D:P(A;;FA;;;OW)"},
        {file, 0644, "D:P(A;;FA;;;OW)(A;;FR;;;WD)"},
        {file, 0751, "D:P(A;;FAFX;;;OW)(A;;FX;;;WD)"},
        {file, 0, "D:P"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chmod(c.object.c_str(), c.mode), 0);
        EXPECT_EQ(sddlOf(c.object), "O:" + owner + "G:" + group + c.dacl) << c.object << " " << std::oct << c.mode;
    }
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(sddlOf("C:\\Program Files (x86)", DACL_SECURITY_INFORMATION), "D:P(A;;FA;;;OW)(A;;FRFX;;;WD)");
    EXPECT_EQ(sddlOf(root.at("missing")), "error 2");
    SecurityDescriptor sd;
    EXPECT_EQ(GetNamedSecurityInfoW(u"HKEY_LOCAL_MACHINE\\Software", SE_REGISTRY_KEY, kAll, sd), ERROR_NOT_SUPPORTED);
}

TEST(SecurityInfo, KeptTextWhileOwnerAndModeStillMatch)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("objects")));
    // A pipe's descriptor is its socket's.
    const std::string socketPath = root.at("objects/VelmarClientService");
    const int server = VelmarTest::listenUnixSocket(socketPath);
    ASSERT_GE(server, 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0660), 0);

    const std::string kept = "O:SYG:SYD:P(A;;GA;;;SY)(A;;GRGW;;;AU)";
    keep(socketPath, kept);
    EXPECT_EQ(sddlOf("\\\\.\\pipe\\VelmarClientService"), kept);
    EXPECT_EQ(sddlOf("\\\\.\\pipe\\VelmarClientService", DACL_SECURITY_INFORMATION), "D:P(A;;GA;;;SY)(A;;GRGW;;;AU)");

    // A change of mode behind the layer's back makes the kept text stale.
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
    EXPECT_EQ(sddlOf("\\\\.\\pipe\\VelmarClientService", DACL_SECURITY_INFORMATION), "D:P(A;;FA;;;OW)(A;;FA;;;WD)");
    close(server);

    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the store file to another user";
    const std::string file = root.at("file");
    ASSERT_EQ(WriteFileAtomically(file, "x"), ERROR_SUCCESS);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    keep(file, "D:P(A;;FA;;;WD)");
    EXPECT_EQ(sddlOf(file, DACL_SECURITY_INFORMATION), "D:P(A;;FA;;;WD)");
    std::string store;
    ASSERT_TRUE(KeptSecurityLocation(file, store));
    ASSERT_EQ(chown(store.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    EXPECT_EQ(sddlOf(file, DACL_SECURITY_INFORMATION), "D:P(A;;FA;;;OW)(A;;FR;;;WD)");
}

// The folder of kept texts is open to every account: a FIFO that one of them put at the text name
// of an object whose text was never kept is no text, and root's read of the object's security
// ends at once with the one its owner and mode give. So is a text that the object's owner (who may
// write it) grew to a tebibyte of hole, a few KiB of its disk.
TEST(SecurityInfo, AnotherAccountsFifoAtAKeptTextNameHoldsNoRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play another account";
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    const std::string file = root.at("file");
    ASSERT_EQ(WriteFileAtomically(file, "x"), ERROR_SUCCESS);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    const std::string folder = root.at("folder");
    ASSERT_TRUE(CreateDirectories(folder, 0755));
    const struct {
        std::string object;
        std::string dacl;
    } cases[] = {{file, "D:P(A;;FA;;;OW)(A;;FR;;;WD)"}, {folder, "D:P(A;;FA;;;OW)(A;;FRFX;;;WD)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        std::string fifo;
        ASSERT_TRUE(KeptSecurityLocation(c.object, fifo));
        ASSERT_EQ(VelmarTest::runAsNobody([&] { return ::mkfifo(fifo.c_str(), 0666) == 0 ? 0 : 1; }), 0);
        std::string dacl;
        EXPECT_TRUE(VelmarTest::endsWithoutWaitingOnFifo(fifo, [&] { dacl = sddlOf(c.object, DACL_SECURITY_INFORMATION); }));
        EXPECT_EQ(dacl, c.dacl);
        ASSERT_EQ(::unlink(fifo.c_str()), 0);
    }

    ASSERT_EQ(chown(file.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    keep(file, "D:P(A;;FA;;;WD)");
    std::string store;
    ASSERT_TRUE(KeptSecurityLocation(file, store));
    ASSERT_EQ(chown(store.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    EXPECT_EQ(sddlOf(file, DACL_SECURITY_INFORMATION), "D:P(A;;FA;;;WD)");
    ASSERT_EQ(VelmarTest::runAsNobody([&] { return ::truncate(store.c_str(), 1LL << 40) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(sddlOf(file, DACL_SECURITY_INFORMATION), "D:P(A;;FA;;;OW)(A;;FR;;;WD)");
}
