// The taskbar's edge, the recent-list markers and the available memory.
#include "services/platform/ServiceUtilsDesktop.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"
#include "oslayer/Windows.h"
#include "helpers/ChildProcess.h"
#include "helpers/ScopedHardwareRoot.h"
#include "helpers/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace Velmar::Services;

struct TaskbarCase {
    const char* name;
    oslayer::RECT rect;
    oslayer::UINT edge;
    TaskbarPosition expected;
};

TEST(CalculateTaskbarPosition, TellsTheEdgeFromTheBarsRectangle)
{
    const TaskbarCase cases[] = {
        {"bottom", {0, 1040, 1920, 1080}, oslayer::ABE_BOTTOM, TaskbarBottom},
        {"top", {0, 0, 1920, 40}, oslayer::ABE_TOP, TaskbarTop},
        {"left", {0, 0, 60, 1080}, oslayer::ABE_LEFT, TaskbarLeft},
        {"right", {1860, 0, 1920, 1080}, oslayer::ABE_RIGHT, TaskbarRight},
    };
    for (const TaskbarCase& c : cases) {
        SCOPED_TRACE(c.name);
        oslayer::ResetWindowsForTesting();
        oslayer::AddTaskbarForTesting(c.rect, c.edge);
        EXPECT_EQ(CalculateTaskbarPosition(), c.expected);
    }
    oslayer::ResetWindowsForTesting();
    oslayer::WindowDescription other;
    other.className = u"Notepad";
    other.rect = {0, 1040, 1920, 1080};
    oslayer::AddWindowForTesting(other);
    EXPECT_EQ(CalculateTaskbarPosition(), TaskbarNotFound);
    oslayer::ResetWindowsForTesting();
}

// The "NoStartPage" value below `root` and `subKey`: whether it exists as an empty REG_SZ.
bool hasEmptyNoStartPage(oslayer::RegPredefinedKey root, const std::u16string& subKey)
{
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(root, subKey, 0, oslayer::KEY_READ, key) != oslayer::ERROR_SUCCESS)
        return false;
    oslayer::DWORD type = 0;
    char16_t data[8] = {u'x'};
    oslayer::DWORD size = sizeof data;
    return oslayer::RegQueryValueExW(key, u"NoStartPage", &type, data, &size) == oslayer::ERROR_SUCCESS
        && type == oslayer::REG_SZ && size == sizeof(char16_t) && data[0] == 0;
}

TEST(HideAppFromRecentMenu, MarksTheProgramForTheMachineAndTheUser)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(HideAppFromRecentMenu(QStringLiteral("Game.exe")));
    // Classes of the machine, as a new key under HKEY_CLASSES_ROOT goes there.
    EXPECT_TRUE(hasEmptyNoStartPage(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Classes\\Applications\\Game.exe"));
    EXPECT_TRUE(hasEmptyNoStartPage(oslayer::HKEY_CURRENT_USER, u"Software\\Classes\\Applications\\Game.exe"));

    // No name: the running program's own file name.
    ASSERT_TRUE(HideAppFromRecentMenu(QString()));
    const std::u16string self = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName().toStdU16String();
    EXPECT_TRUE(hasEmptyNoStartPage(oslayer::HKEY_CURRENT_USER, u"Software\\Classes\\Applications\\" + self));
}

// VELMAR_MACHINE_ROOT set, for the object's life, to a folder that an ordinary user can reach.
class SharedMachineRoot {
public:
    SharedMachineRoot()
    {
        const char* previous = std::getenv("VELMAR_MACHINE_ROOT");
        mHadPrevious = previous != nullptr;
        mPrevious = previous ? previous : "";
        // A folder of root's inside the shared one: a machine root open to every account is refused.
        setenv("VELMAR_MACHINE_ROOT", (VelmarTest::makeSharedTempDir() + "/machine").c_str(), 1);
        oslayer::PrepareMachineRoot(); // its shared folders are root's, as a machine's are
    }
    ~SharedMachineRoot()
    {
        if (mHadPrevious)
            setenv("VELMAR_MACHINE_ROOT", mPrevious.c_str(), 1);
        else
            unsetenv("VELMAR_MACHINE_ROOT");
    }

private:
    std::string mPrevious;
    bool mHadPrevious = false;
};

TEST(HideAppFromRecentMenu, OneWrittenMarkerIsEnough)
{
    // An ordinary user cannot write the machine's classes (root made the machine hive) but can
    // write their own.
    SharedMachineRoot root;
    oslayer::RegKey software;
    ASSERT_EQ(oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software", 0, 0, oslayer::KEY_ALL_ACCESS,
                                       software, nullptr),
              oslayer::ERROR_SUCCESS);

    VelmarTest::expectPassInChild(
        [] {
            EXPECT_TRUE(HideAppFromRecentMenu(QStringLiteral("Game.exe")));
            EXPECT_TRUE(hasEmptyNoStartPage(oslayer::HKEY_CURRENT_USER, u"Software\\Classes\\Applications\\Game.exe"));
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    EXPECT_FALSE(hasEmptyNoStartPage(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Classes\\Applications\\Game.exe"));
}

// MemAvailable of /proc/meminfo in MiB.
long long memAvailableMiB()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    long long kib = 0;
    std::string unit;
    while (meminfo >> name >> kib >> unit)
        if (name == "MemAvailable:")
            return kib >> 10;
    return -1;
}

TEST(Memory, IsTheAvailableMemoryInMebibytes)
{
    const long long expected = memAvailableMiB();
    ASSERT_GT(expected, 0);
    const long long got = memory();
    // Other programs allocate and free meanwhile.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), std::max(64.0, expected * 0.05));
}

TEST(Memory, FollowsTheKernelsFiguresAndIsZeroWithoutThem)
{
    VelmarTest::ScopedHardwareRoot hardware;
    struct Case {
        const char* meminfo;
        unsigned expected;
    } const cases[] = {
        {"MemTotal:       16777216 kB\nMemFree:          1048576 kB\nMemAvailable:    3146240 kB\n", 3072},
        // A figure beyond 2^32 MiB keeps its low 32 bits.
        {"MemTotal: 9 kB\nMemAvailable: 4398046512128 kB\n", 1},
        {"MemTotal:       16777216 kB\nMemFree:          1048576 kB\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meminfo);
        hardware.write("/proc/meminfo", c.meminfo);
        EXPECT_EQ(memory(), c.expected);
    }
}

} // namespace
