#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Impersonation.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Sid.h"
#include "oslayer/SystemVersion.h"
#include "oslayer/Token.h"
#include "oslayer/Utf.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using namespace oslayer;

namespace {

void writeVersionFile(const VelmarTest::ScopedMachineRoot& root, const std::string& text)
{
    ASSERT_TRUE(CreateDirectories(root.at("system")));
    ASSERT_EQ(WriteFileAtomically(root.at("system/osversion"), text), ERROR_SUCCESS);
}

std::string sidText(const Sid& sid)
{
    std::u16string text;
    return ConvertSidToStringSidW(sid, text) ? Utf16ToUtf8(text) : "<invalid>";
}

} // namespace

TEST(SystemVersion, ReportsTheMachineRootsVersion)
{
    VelmarTest::ScopedMachineRoot root;
    OSVERSIONINFOEXW info;
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_EQ(RtlGetVersion(info), STATUS_SUCCESS);
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, 19045u);
    EXPECT_EQ(info.wServicePackMajor, 0);
    EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);

    writeVersionFile(root, "major=6\nminor=1\nbuild=7601\nservicePackMajor=1\ncsd=Service Pack 1\nproductType=3\n");
    OSVERSIONINFOEXW old;
    old.dwOSVersionInfoSize = sizeof old;
    ASSERT_TRUE(GetVersionExW(old));
    EXPECT_EQ(old.dwMajorVersion, 6u);
    EXPECT_EQ(old.dwMinorVersion, 1u);
    EXPECT_EQ(old.dwBuildNumber, 7601u);
    EXPECT_EQ(old.wServicePackMajor, 1);
    EXPECT_EQ(old.wProductType, VER_NT_SERVER);
    EXPECT_EQ(std::u16string(old.szCSDVersion), u"Service Pack 1");

    // A structure whose size was not set is refused, as Windows refuses it.
    OSVERSIONINFOEXW zeroed;
    EXPECT_FALSE(GetVersionExW(zeroed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(RtlGetVersion(zeroed), STATUS_INVALID_PARAMETER);
}

TEST(SystemVersion, VerifyComparesMajorMinorAndServicePackAsOneVersion)
{
    struct Case {
        const char* file;
        DWORD major, minor;
        std::uint16_t servicePack;
        std::uint8_t condition;
        bool expected;
    };
    const Case cases[] = {
        {"", 6, 3, 0, VER_GREATER_EQUAL, true},  // 10.0 is past 8.1 although 0 < 3
        {"", 10, 0, 0, VER_GREATER_EQUAL, true},
        {"", 10, 1, 0, VER_GREATER_EQUAL, false},
        {"", 6, 0, 0, VER_LESS, false},
        {"major=6\nminor=1\nservicePackMajor=1\n", 6, 1, 2, VER_GREATER_EQUAL, false},
        {"major=6\nminor=1\nservicePackMajor=1\n", 6, 1, 1, VER_EQUAL, true},
        {"major=5\nminor=1\n", 6, 0, 0, VER_LESS, true},
    };
    for (const Case& c : cases) {
        VelmarTest::ScopedMachineRoot root;
        if (*c.file)
            writeVersionFile(root, c.file);
        OSVERSIONINFOEXW want;
        want.dwOSVersionInfoSize = sizeof want;
        want.dwMajorVersion = c.major;
        want.dwMinorVersion = c.minor;
        want.wServicePackMajor = c.servicePack;
        DWORDLONG mask = 0;
        mask = VerSetConditionMask(mask, VER_MAJORVERSION, c.condition);
        mask = VerSetConditionMask(mask, VER_MINORVERSION, c.condition);
        mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, c.condition);
        SetLastError(0);
        const bool result = VerifyVersionInfoW(want, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
        EXPECT_EQ(result, c.expected) << c.file << " vs " << c.major << "." << c.minor << " sp" << c.servicePack;
        if (!result) {
            EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
        }
    }

    VelmarTest::ScopedMachineRoot root;
    writeVersionFile(root, "productType=3\n");
    OSVERSIONINFOEXW want;
    want.wProductType = VER_NT_WORKSTATION;
    EXPECT_FALSE(VerifyVersionInfoW(want, VER_PRODUCT_TYPE, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)));
    EXPECT_FALSE(VerifyVersionInfoW(want, VER_PRODUCT_TYPE, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SystemVersion, IsWow64OnA64BitKernel)
{
    utsname name {};
    ASSERT_EQ(uname(&name), 0);
    bool wow64 = false;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), wow64));
    EXPECT_EQ(wow64, std::string(name.machine) == "x86_64" || std::string(name.machine) == "aarch64");
}

TEST(Sid, TextFormsAndAliases)
{
    struct Case {
        std::u16string text;
        std::string expected; // empty: invalid
    };
    const Case cases[] = {
        {u"S-1-5-32-544", "S-1-5-32-544"}, {u"BA", "S-1-5-32-544"}, {u"SY", "S-1-5-18"}, {u"WD", "S-1-1-0"},
        {u"S-1-5-21-1-2-3-501", "S-1-5-21-1-2-3-501"},           {u"S-1-5", ""},
        {u"S-1-5-x", ""},                                       {u"S-2-5-1", ""},
        {u"S-1-5-4294967296", ""},                              {u"XX", ""},
    };
    for (const Case& c : cases) {
        Sid sid;
        const bool ok = ConvertStringSidToSidW(c.text, sid);
        EXPECT_EQ(ok, !c.expected.empty()) << Utf16ToUtf8(c.text);
        if (ok) {
            EXPECT_EQ(sidText(sid), c.expected);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
        }
    }
    Sid guest;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-21-7-8-9-501", guest));
    EXPECT_EQ(guest.rid(), 501u);
}

TEST(Token, ElevationUserAndGroupsFollowTheEffectiveUser)
{
    VelmarTest::ScopedMachineRoot root;
    const auto describe = [] {
        TokenHandle token;
        TOKEN_ELEVATION_TYPE type {};
        TOKEN_ELEVATION elevation;
        Sid user;
        bool admin = false, users = false;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token) || !GetTokenInformation(token, type) ||
            !GetTokenInformation(token, elevation) || !GetTokenInformation(token, user) ||
            !CheckTokenMembership(&token, SidAdministrators(), admin) ||
            !CheckTokenMembership(nullptr, SidUsers(), users))
            return std::string("query failed");
        return std::to_string(type) + " " + std::to_string(elevation.TokenIsElevated) + " " + sidText(user) + " " +
               (admin ? "admin" : "-") + " " + (users ? "users" : "-") + " " + (IsUserAnAdmin() ? "shell-admin" : "-");
    };

    if (geteuid() == 0) {
        EXPECT_EQ(describe(), "2 1 S-1-5-18 admin users shell-admin");
        SetLimitedElevationTypeForTest(true);
        EXPECT_EQ(describe(), "3 1 S-1-5-18 admin users shell-admin");
        SetLimitedElevationTypeForTest(false);
    }

    // The machine's domain part is made once per root; a child as another user sees the same.
    const Sid someone = SidForUid(4242);
    ASSERT_EQ(someone.subAuthorities().size(), 5u);
    EXPECT_EQ(someone.rid(), 4242u);
    uid_t back = 0;
    ASSERT_TRUE(UidForSid(someone, back));
    EXPECT_EQ(back, 4242u);
    EXPECT_FALSE(UidForSid(Sid(5, {21, 1, 2, 3, 4242}), back));

    if (geteuid() != 0)
        GTEST_SKIP() << "the unprivileged side needs root to drop to nobody";
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(root.at("system").c_str(), 0755), 0);
    const std::string expected =
        "1 0 " + sidText(SidForUid(VelmarTest::nobodyUid())) + " - users -";
    const int child = VelmarTest::runInChild([&] { return describe() == expected ? 0 : 1; },
                                             VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    EXPECT_EQ(child, 0) << expected;
}

// Work done as another account is that account's and runs in this process: what it makes belongs
// to the account, what the account may not reach stays out of reach, the caller keeps its own ids,
// and a lock that another thread holds as the work starts comes free as usual (a child forked then
// would wait for its copy for ever).
TEST(Impersonation, TheWorkRunsAsTheAccountInThisProcess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another account needs root";
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string closed = shared + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    const uid_t nobody = VelmarTest::nobodyUid();

    uid_t seen = 0;
    const DWORD made = RunImpersonating(nobody, [&]() -> DWORD {
        seen = geteuid();
        const int created = ::open((shared + "/made").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (created < 0)
            return ERROR_ACCESS_DENIED;
        ::close(created);
        const int refused = ::open((closed + "/file").c_str(), O_CREAT | O_WRONLY, 0600);
        return refused < 0 && errno == EACCES ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
    });
    EXPECT_EQ(made, ERROR_SUCCESS);
    EXPECT_EQ(seen, nobody);
    struct stat st {};
    ASSERT_EQ(::stat((shared + "/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, VelmarTest::nobodyGid());
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(getegid(), 0u);
    EXPECT_EQ(RunImpersonating(static_cast<uid_t>(2147480000), [] { return ERROR_SUCCESS; }), ERROR_NONE_MAPPED);

    std::mutex held;
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    std::promise<void> holding;
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(held);
        holding.set_value();
        char byte = 0;
        while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
        }
    });
    holding.get_future().wait();
    const DWORD waited = RunImpersonating(nobody, [&]() -> DWORD {
        (void)!::write(started[1], "s", 1);
        std::lock_guard<std::mutex> lock(held);
        return ERROR_SUCCESS;
    });
    holder.join();
    ::close(started[0]);
    ::close(started[1]);
    EXPECT_EQ(waited, ERROR_SUCCESS);
}
