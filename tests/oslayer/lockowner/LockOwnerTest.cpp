#include "oslayer/AtomicFile.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NtQuery.h"
#include "oslayer/Processes.h"
#include "oslayer/RestartManager.h"
#include "oslayer/Utf.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "helpers/ZipMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace oslayer;

namespace {

std::string makeFile(const std::string& path)
{
    EXPECT_EQ(WriteFileAtomically(path, "data"), ERROR_SUCCESS);
    return path;
}

// The holders the Restart Manager reports for `file`, with room for `room` entries.
DWORD holdersOf(const std::u16string& file, unsigned room, std::vector<RM_PROCESS_INFO>& out, unsigned& needed)
{
    DWORD session = 0;
    std::u16string key;
    EXPECT_EQ(RmStartSession(&session, 0, key), ERROR_SUCCESS);
    EXPECT_EQ(key.size(), CCH_RM_SESSION_KEY);
    EXPECT_EQ(RmRegisterResources(session, {file}), ERROR_SUCCESS);
    out.assign(room, RM_PROCESS_INFO {});
    unsigned returned = room;
    DWORD reboot = 99;
    const DWORD result = RmGetList(session, &needed, &returned, out.data(), &reboot);
    out.resize(result == ERROR_SUCCESS ? returned : 0);
    EXPECT_EQ(reboot, static_cast<DWORD>(RmRebootReasonNone));
    EXPECT_EQ(RmEndSession(session), ERROR_SUCCESS);
    return result;
}

std::set<DWORD> pidsOf(const std::vector<RM_PROCESS_INFO>& holders)
{
    std::set<DWORD> pids;
    for (const RM_PROCESS_INFO& h : holders)
        pids.insert(h.Process.dwProcessId);
    return pids;
}

std::set<DWORD> fuserPids(const std::string& file)
{
    std::istringstream in(VelmarTest::runShell("fuser '" + file + "' 2>/dev/null"));
    std::set<DWORD> pids;
    for (DWORD pid; in >> pid;)
        pids.insert(pid);
    return pids;
}

} // namespace

TEST(RestartManager, ListsTheProcessesHoldingExactlyThatFile)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("C/Velmar")));
    const std::string file = makeFile(root.at("C/Velmar/a"));
    const std::string longer = makeFile(root.at("C/Velmar/a.txt"));
    VelmarTest::HeldChild holder({"cat"}, {file});
    VelmarTest::HeldChild other({"cat"}, {longer});
    ASSERT_GT(holder.pid(), 0);

    std::vector<RM_PROCESS_INFO> holders;
    unsigned needed = 0;
    // Through the drive-letter form, as callers pass paths from outside.
    ASSERT_EQ(holdersOf(u"C:\\Velmar\\a", 10, holders, needed), ERROR_SUCCESS);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(needed, 1u);
    EXPECT_EQ(pidsOf(holders), fuserPids(file));
    EXPECT_EQ(holders[0].Process.dwProcessId, static_cast<DWORD>(holder.pid()));
    EXPECT_EQ(holders[0].strAppName, u"cat");

    // The reported start time is the one GetProcessTimes gives for the same process.
    ProcessHandle process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, static_cast<DWORD>(holder.pid()));
    FILETIME created, unused1, unused2, unused3;
    ASSERT_TRUE(GetProcessTimes(process, created, unused1, unused2, unused3));
    EXPECT_EQ(CompareFileTime(created, holders[0].Process.ProcessStartTime), 0);

    ASSERT_EQ(holdersOf(Utf8ToUtf16(longer), 10, holders, needed), ERROR_SUCCESS);
    EXPECT_EQ(pidsOf(holders), std::set<DWORD> {static_cast<DWORD>(other.pid())});
    ASSERT_EQ(holdersOf(Utf8ToUtf16(root.at("C/Velmar/none")), 10, holders, needed), ERROR_SUCCESS);
    EXPECT_TRUE(holders.empty());

    DWORD reboot = 0;
    unsigned returned = 0;
    EXPECT_EQ(RmGetList(12345678, &needed, &returned, nullptr, &reboot), ERROR_INVALID_HANDLE);
}

// A running program holds its own file, as on Windows, where its image cannot be replaced.
TEST(RestartManager, ListsTheProcessesRunningThatProgram)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("C/Velmar")));
    const std::string program = root.at("C/Velmar/Holder.exe");
    ASSERT_EQ(VelmarTest::runProgram({"cp", "/bin/cat", program}), 0);
    VelmarTest::HeldChild running({program});
    ASSERT_GT(running.pid(), 0);
    std::vector<RM_PROCESS_INFO> holders;
    unsigned needed = 0;
    ASSERT_EQ(holdersOf(u"C:\\Velmar\\Holder.exe", 10, holders, needed), ERROR_SUCCESS);
    EXPECT_EQ(pidsOf(holders), std::set<DWORD> {static_cast<DWORD>(running.pid())});
}

TEST(RestartManager, MoreHoldersThanRoomGiveMoreDataWithTheCount)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string file = makeFile(root.at("held"));
    std::vector<std::unique_ptr<VelmarTest::HeldChild>> children;
    for (int i = 0; i < 11; ++i)
        children.push_back(std::make_unique<VelmarTest::HeldChild>(std::vector<std::string> {"cat"},
                                                                   std::vector<std::string> {file}));
    std::vector<RM_PROCESS_INFO> holders;
    unsigned needed = 0;
    EXPECT_EQ(holdersOf(Utf8ToUtf16(file), 10, holders, needed), ERROR_MORE_DATA);
    EXPECT_EQ(needed, 11u);
    ASSERT_EQ(holdersOf(Utf8ToUtf16(file), 11, holders, needed), ERROR_SUCCESS);
    EXPECT_EQ(pidsOf(holders), fuserPids(file));
    EXPECT_EQ(holders.size(), 11u);
}

TEST(NtQuery, HandleTableGrowsUntilItFitsAndNamesDuplicatedHandles)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string file = makeFile(root.at("held"));
    VelmarTest::HeldChild holder({"cat"}, {file});

    ULONG needed = 0;
    std::vector<unsigned char> table(16);
    EXPECT_EQ(NtQuerySystemInformation(SystemHandleInformation, table.data(), 16, &needed), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_GT(needed, 16u);
    NTSTATUS status;
    ULONG size = 0x10000;
    while ((status = NtQuerySystemInformation(SystemHandleInformation, (table.resize(size), table.data()), size,
                                              &needed)) == STATUS_INFO_LENGTH_MISMATCH)
        size *= 4;
    ASSERT_EQ(status, STATUS_SUCCESS);
    std::uint32_t count = 0;
    std::memcpy(&count, table.data(), sizeof count);
    ASSERT_LE(4 + count * 16ull, table.size());
    bool listed = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        SYSTEM_HANDLE_TABLE_ENTRY_INFO entry;
        std::memcpy(&entry, table.data() + 4 + i * 16, sizeof entry);
        listed |= entry.UniqueProcessId == static_cast<std::uint32_t>(holder.pid()) && entry.HandleValue == 3;
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(NtQuerySystemInformation(5, table.data(), size, &needed), STATUS_INVALID_INFO_CLASS);

    ProcessHandle source = OpenProcess(PROCESS_DUP_HANDLE, false, static_cast<DWORD>(holder.pid()));
    ASSERT_TRUE(source.isValid());
    ObjectHandle copy;
    ASSERT_EQ(NtDuplicateObject(source, 3, GetCurrentProcess(), copy, 0, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(NtDuplicateObject(source, 999, GetCurrentProcess(), copy, 0, 0, 0), STATUS_INVALID_HANDLE);
    ASSERT_EQ(NtDuplicateObject(source, 3, GetCurrentProcess(), copy, 0, 0, DUPLICATE_SAME_ACCESS), STATUS_SUCCESS);
    ProcessHandle limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, static_cast<DWORD>(holder.pid()));
    ObjectHandle refused;
    EXPECT_EQ(NtDuplicateObject(limited, 3, GetCurrentProcess(), refused, 0, 0, 0), STATUS_ACCESS_DENIED);

    // Small buffer first, then the size reported.
    std::vector<unsigned char> name(8);
    ASSERT_EQ(NtQueryObject(copy, ObjectNameInformation, name.data(), 8, &needed), STATUS_INFO_LENGTH_MISMATCH);
    name.resize(needed);
    ASSERT_EQ(NtQueryObject(copy, ObjectNameInformation, name.data(), needed, &needed), STATUS_SUCCESS);
    const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(name.data());
    EXPECT_EQ(Utf16ToUtf8(std::u16string(info->Name.Buffer, info->Name.Length / 2)), file);
}

TEST(NtQuery, HangHookBlocksOneQueryUntilReleased)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string file = makeFile(root.at("held"));
    VelmarTest::HeldChild holder({"cat"}, {file});
    ProcessHandle source = OpenProcess(PROCESS_DUP_HANDLE, false, static_cast<DWORD>(holder.pid()));
    ObjectHandle copy;
    ASSERT_EQ(NtDuplicateObject(source, 3, GetCurrentProcess(), copy, 0, 0, 0), STATUS_SUCCESS);

    std::atomic<bool> answered {false};
    NTSTATUS hungStatus = -1;
    std::thread worker;
    {
        NtQueryObjectHangForTest hang;
        worker = std::thread([&] {
            alignas(8) unsigned char buffer[4096];
            ULONG needed = 0;
            hungStatus = NtQueryObject(copy, ObjectNameInformation, buffer, sizeof buffer, &needed);
            answered = true;
        });
        hang.waitUntilHung();
        EXPECT_FALSE(answered);
        // Other queries go on while one hangs.
        alignas(8) unsigned char buffer[4096];
        ULONG needed = 0;
        EXPECT_EQ(NtQueryObject(copy, ObjectNameInformation, buffer, sizeof buffer, &needed), STATUS_SUCCESS);
        EXPECT_FALSE(answered);
    }
    worker.join();
    EXPECT_EQ(hungStatus, STATUS_SUCCESS);
}
