#include "oslayer/AudioSession.h"
#include "oslayer/DisplayMonitors.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Tick.h"
#include "oslayer/Windows.h"

#include "helpers/ScopedHardwareRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <utmpx.h>
#include <vector>

using namespace oslayer;

namespace {

class WindowTable : public ::testing::Test {
protected:
    void SetUp() override { ResetWindowsForTesting(); }
    void TearDown() override { ResetWindowsForTesting(); }

    static HWND add(DWORD pid, std::u16string className, bool visible = true, RECT rect = {0, 0, 100, 100})
    {
        WindowDescription d;
        d.processId = pid;
        d.className = std::move(className);
        d.visible = visible;
        d.rect = rect;
        return AddWindowForTesting(d);
    }
};

bool collect(HWND window, LPARAM lParam)
{
    auto* seen = reinterpret_cast<std::vector<HWND>*>(lParam);
    seen->push_back(window);
    return seen->size() < 2;
}

// Two connected monitors side by side, 1920x1080 (primary) and 1280x1024.
void layMonitors(const VelmarTest::ScopedHardwareRoot& root)
{
    root.write("/sys/class/drm/card0-DP-1/status", "connected\n");
    root.write("/sys/class/drm/card0-DP-1/modes", "1920x1080\n");
    root.write("/sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    root.write("/sys/class/drm/card0-HDMI-A-1/modes", "1280x1024\n");
}

} // namespace

TEST_F(WindowTable, EnumeratesTopmostFirstAndStopsWhenAsked)
{
    const HWND first = add(10, u"A");
    const HWND second = add(11, u"B");
    add(12, u"C");
    std::vector<HWND> seen;
    EXPECT_FALSE(EnumWindows(&collect, reinterpret_cast<LPARAM>(&seen)));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], first); // the last added is on top
    EXPECT_EQ(seen[1], second);

    DWORD pid = 0;
    GetWindowThreadProcessId(second, &pid);
    EXPECT_EQ(pid, 11u);
    EXPECT_EQ(FindWindowW(u"A", nullptr), first);
    EXPECT_EQ(FindWindowW(u"A", u"other title"), nullptr);
    EXPECT_EQ(FindWindowW(u"Missing", nullptr), nullptr);
}

TEST_F(WindowTable, CloseRequestsRemoveOnlyWindowsThatHonourThem)
{
    const HWND polite = add(20, u"Polite");
    WindowDescription stubborn;
    stubborn.processId = 21;
    stubborn.honoursClose = false;
    const HWND rude = AddWindowForTesting(stubborn);

    EXPECT_TRUE(PostMessageW(polite, WM_SYSCOMMAND, SC_CLOSE, 0));
    EXPECT_FALSE(IsWindow(polite));
    EXPECT_FALSE(PostMessageW(polite, WM_CLOSE, 0, 0));
    EXPECT_EQ(GetLastError(), 1400u); // ERROR_INVALID_WINDOW_HANDLE

    EXPECT_TRUE(PostMessageW(rude, WM_CLOSE, 0, 0));
    EXPECT_TRUE(IsWindow(rude));
    EXPECT_EQ(WindowCallCountsForTesting().posted, 2u);
}

TEST_F(WindowTable, SetWindowPosMovesSizesAndReorders)
{
    const HWND bottom = add(30, u"Low", true, {10, 10, 110, 60});
    add(31, u"High");
    ASSERT_TRUE(SetWindowPos(bottom, HwndTop(), 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE));
    EXPECT_EQ(FindWindowW(nullptr, nullptr), bottom);
    EXPECT_EQ(GetForegroundWindow(), nullptr);

    ASSERT_TRUE(SetWindowPos(bottom, nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    RECT rect;
    ASSERT_TRUE(GetWindowRect(bottom, &rect));
    EXPECT_EQ(rect.left, 5);
    EXPECT_EQ(rect.top, 6);
    EXPECT_EQ(rect.right, 105);
    EXPECT_EQ(rect.bottom, 56);
    EXPECT_EQ(GetForegroundWindow(), bottom);

    EXPECT_TRUE(RemoveWindowForTesting(bottom));
    EXPECT_FALSE(SetWindowPos(bottom, HwndTop(), 0, 0, 1, 1, 0));
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(WindowTable, TheTaskbarAnswersItsPosition)
{
    APPBARDATA data;
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &data), 0u);

    const HWND taskbar = AddTaskbarForTesting({0, 1040, 1920, 1080}, ABE_BOTTOM);
    EXPECT_EQ(FindWindowW(u"Shell_TrayWnd", nullptr), taskbar);
    ASSERT_NE(SHAppBarMessage(ABM_GETTASKBARPOS, &data), 0u);
    EXPECT_EQ(data.hWnd, taskbar);
    EXPECT_EQ(data.rc.top, 1040);
    EXPECT_EQ(data.rc.right, 1920);
    EXPECT_EQ(data.uEdge, ABE_BOTTOM);
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS + 1, &data), 0u);
}

TEST_F(WindowTable, OnlyAnAutoHidingTaskbarAnswersForItsEdgeAndMonitor)
{
    APPBARDATA data;
    data.uEdge = ABE_BOTTOM;
    data.rc = {0, 0, 1920, 1080};
    // A real session has no taskbar at all.
    EXPECT_EQ(SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &data), 0u);
    AddTaskbarForTesting({0, 1040, 1920, 1080}, ABE_BOTTOM);
    EXPECT_EQ(SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &data), 0u);
    const HWND hiding = AddTaskbarForTesting({0, 1040, 1920, 1080}, ABE_BOTTOM, true);
    EXPECT_EQ(reinterpret_cast<HWND>(SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &data)), hiding);
    data.uEdge = ABE_TOP;
    EXPECT_EQ(SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &data), 0u);
    data.uEdge = ABE_BOTTOM;
    data.rc = {1920, 0, 3200, 1024};
    EXPECT_EQ(SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &data), 0u);
}

TEST_F(WindowTable, FlashingReportsTheCaptionAsSet)
{
    const HWND window = add(40, u"Flash");
    FLASHWINFO info;
    info.hwnd = window;
    info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    EXPECT_FALSE(FlashWindowEx(&info));
    SetWindowActiveForTesting(window, true);
    EXPECT_TRUE(FlashWindowEx(&info));
    EXPECT_TRUE(FlashWindow(window, true));
    info.cbSize = sizeof info; // the 64-bit size is not the one callers pass
    EXPECT_FALSE(FlashWindowEx(&info));
    EXPECT_EQ(WindowCallCountsForTesting().flashes, 3u);
}

TEST_F(WindowTable, MonitorsFollowTheWindowAndThePrimaryHoldsTheOrigin)
{
    VelmarTest::ScopedHardwareRoot root;
    layMonitors(root);
    const HWND onSecond = add(50, u"Second", true, {2000, 100, 2400, 500});
    const HWND offScreen = add(51, u"Off", true, {-5000, -5000, -4000, -4000});

    MONITORINFO info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(onSecond, MONITOR_DEFAULTTONULL), &info));
    EXPECT_EQ(info.rcMonitor.left, 1920);
    EXPECT_EQ(info.rcMonitor.right, 3200);
    EXPECT_EQ(info.dwFlags, 0u);

    EXPECT_EQ(MonitorFromWindow(offScreen, MONITOR_DEFAULTTONULL), nullptr);
    const HMONITOR primary = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTONULL);
    EXPECT_EQ(MonitorFromWindow(offScreen, MONITOR_DEFAULTTOPRIMARY), primary);
    EXPECT_EQ(MonitorFromWindow(offScreen, MONITOR_DEFAULTTONEAREST), primary);
    ASSERT_TRUE(GetMonitorInfoW(primary, &info));
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_EQ(info.rcMonitor.bottom, 1080);

    RECT desktop;
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
    EXPECT_EQ(desktop.right, 3200);
    EXPECT_EQ(desktop.bottom, 1080);
}

TEST(PowerStatus, MapsThePowerSuppliesToTheWindowsBytes)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // below /sys/class/power_supply
        BYTE acLine, flag, percent;
    };
    const Case cases[] = {
        {"desktop", {{"AC/type", "Mains"}, {"AC/online", "1"}}, AC_LINE_ONLINE, BATTERY_FLAG_NO_BATTERY, 255},
        {"discharging high",
         {{"AC/type", "Mains"}, {"AC/online", "0"}, {"BAT0/type", "Battery"}, {"BAT0/status", "Discharging"},
          {"BAT0/capacity", "90"}},
         AC_LINE_OFFLINE, BATTERY_FLAG_HIGH, 90},
        {"middle, no mains supply listed",
         {{"BAT0/type", "Battery"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity", "50"}}, AC_LINE_OFFLINE, 0, 50},
        {"low on mains", {{"BAT0/type", "Battery"}, {"BAT0/status", "Not charging"}, {"BAT0/capacity", "20"}},
         AC_LINE_ONLINE, BATTERY_FLAG_LOW, 20},
        {"critical", {{"BAT0/type", "Battery"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity", "3"}},
         AC_LINE_OFFLINE, BATTERY_FLAG_CRITICAL, 3},
        {"charging", {{"BAT0/type", "Battery"}, {"BAT0/status", "Charging"}, {"BAT0/capacity", "70"}},
         AC_LINE_ONLINE, BATTERY_FLAG_CHARGING | BATTERY_FLAG_HIGH, 70},
        {"level only",
         {{"BAT0/type", "Battery"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity_level", "High"}},
         AC_LINE_OFFLINE, BATTERY_FLAG_HIGH, 255},
        {"charging, level unknown", {{"BAT0/type", "Battery"}, {"BAT0/status", "Charging"}}, AC_LINE_ONLINE,
         BATTERY_FLAG_CHARGING, 255},
        {"nothing known", {{"BAT0/type", "Battery"}}, AC_LINE_UNKNOWN, BATTERY_FLAG_UNKNOWN, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarTest::ScopedHardwareRoot root;
        root.makeFolder("/sys/class/power_supply");
        for (const auto& file : c.files)
            root.write("/sys/class/power_supply/" + file.first, file.second + "\n");
        SYSTEM_POWER_STATUS status;
        ASSERT_TRUE(GetSystemPowerStatus(&status));
        EXPECT_EQ(status.ACLineStatus, c.acLine);
        EXPECT_EQ(status.BatteryFlag, c.flag);
        EXPECT_EQ(status.BatteryLifePercent, c.percent);
    }
    VelmarTest::ScopedHardwareRoot empty;
    SYSTEM_POWER_STATUS status;
    EXPECT_FALSE(GetSystemPowerStatus(&status));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PowerInformation, IdlenessIsTheIdleShareSinceThePreviousReading)
{
    ResetWindowsForTesting();
    VelmarTest::ScopedHardwareRoot root;
    SYSTEM_POWER_INFORMATION information;
    // The first reading's span depends on whatever was read before in this process.
    root.write("/proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
    ASSERT_EQ(CallNtPowerInformation(SystemPowerInformation, nullptr, 0, &information, sizeof information),
              STATUS_SUCCESS);
    // 200 more ticks, 50 idle and 50 waiting for input or output.
    root.write("/proc/stat", "cpu  200 0 100 850 50 0 0 0 0 0\n");
    ASSERT_EQ(CallNtPowerInformation(SystemPowerInformation, nullptr, 0, &information, sizeof information),
              STATUS_SUCCESS);
    EXPECT_EQ(information.Idleness, 50u);
    // No change since: the reading covers the time since boot, 900 idle of 1200.
    ASSERT_EQ(CallNtPowerInformation(SystemPowerInformation, nullptr, 0, &information, sizeof information),
              STATUS_SUCCESS);
    EXPECT_EQ(information.Idleness, 75u);

    SYSTEM_POWER_POLICY policy;
    ASSERT_EQ(CallNtPowerInformation(SystemPowerPolicyCurrent, nullptr, 0, &policy, sizeof policy), STATUS_SUCCESS);
    EXPECT_EQ(policy.IdleSensitivity, 50);
    EXPECT_EQ(CallNtPowerInformation(SystemPowerInformation, nullptr, 0, &information, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(CallNtPowerInformation(static_cast<POWER_INFORMATION_LEVEL>(11), nullptr, 0, &information,
                                     sizeof information),
              STATUS_INVALID_PARAMETER);
    root.write("/proc/stat", "garbage\n");
    EXPECT_EQ(CallNtPowerInformation(SystemPowerInformation, nullptr, 0, &information, sizeof information),
              STATUS_NOT_SUPPORTED);
}

TEST(LastInput, IsTheLatestAccessOfALoggedInTerminal)
{
    ResetWindowsForTesting();
    VelmarTest::ScopedHardwareRoot root;
    LASTINPUTINFO info;
    EXPECT_FALSE(GetLastInputInfo(&info)); // no login records
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    // One user on pts/7 who last typed 5 s ago, one record of a terminal that does not exist.
    root.makeFolder("/var/run");
    std::vector<utmpx> records(2);
    for (utmpx& record : records)
        std::memset(&record, 0, sizeof record);
    records[0].ut_type = USER_PROCESS;
    std::strcpy(records[0].ut_line, "pts/7");
    records[1].ut_type = USER_PROCESS;
    std::strcpy(records[1].ut_line, "pts/8");
    std::ofstream(root.path() + "/var/run/utmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof(utmpx)));
    root.write("/dev/pts/7", "");
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 5;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, (root.path() + "/dev/pts/7").c_str(), times, 0), 0);

    ASSERT_TRUE(GetLastInputInfo(&info));
    const DWORD idle = GetTickCount() - info.dwTime;
    EXPECT_GE(idle, 5000u);
    EXPECT_LT(idle, 65000u);

    SetLastInputTickForTesting(true, 1234);
    ASSERT_TRUE(GetLastInputInfo(&info));
    EXPECT_EQ(info.dwTime, 1234u);
    ResetWindowsForTesting();
}

TEST(AudioSession, AVolumeNeedsAnOutputDeviceAndAnInitialisedClient)
{
    struct Case {
        const char* pcm;
        HRESULT endpoint;
    };
    const Case cases[] = {
        {nullptr, E_NOTFOUND},
        {"00-00: ALC892 Analog : ALC892 Analog : capture 1\n", E_NOTFOUND},
        {"00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n", S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pcm ? c.pcm : "no sound card");
        VelmarTest::ScopedHardwareRoot root;
        if (c.pcm)
            root.write("/proc/asound/pcm", c.pcm);
        AudioEndpoint endpoint;
        ASSERT_EQ(GetDefaultAudioEndpoint(eRender, eConsole, endpoint), c.endpoint);
        float level = -1.0f;
        EXPECT_EQ(GetSimpleAudioVolumeMasterVolume(endpoint, level), E_FAIL);
        if (c.endpoint != S_OK)
            continue;
        EXPECT_EQ(InitializeAudioClient(endpoint, AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_NOPERSIST, 10000000,
                                        10000000),
                  S_OK);
        EXPECT_EQ(GetSimpleAudioVolumeMasterVolume(endpoint, level), S_OK);
        EXPECT_EQ(level, 1.0f);
    }
}

namespace {

bool countOwned(HWND window, LPARAM lParam)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid); // the window may be gone by now: pid stays 0
    if (pid != 0)
        ++*reinterpret_cast<int*>(lParam);
    return true;
}

} // namespace

TEST_F(WindowTable, SearchesRunWhileOtherThreadsAddAndRemoveWindows)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                const HWND window = add(static_cast<DWORD>(100 + t), u"Churn");
                FlashWindow(window, true);
                PostMessageW(window, WM_CLOSE, 0, 0);
            }
        });
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                int owned = 0;
                EnumWindows(&countOwned, reinterpret_cast<LPARAM>(&owned));
                FindWindowW(u"Churn", nullptr);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(FindWindowW(u"Churn", nullptr), nullptr);
    EXPECT_EQ(WindowCallCountsForTesting().posted, 600u);
}

TEST(PrimaryScreen, IsTheRootWindowOfTheDisplayAndZeroWithoutOne)
{
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    if (display && *display) {
        // The test command runs under a virtual X server, which has a screen.
        EXPECT_GT(oslayer::GetSystemMetrics(oslayer::SM_CXSCREEN), 0);
        EXPECT_GT(oslayer::GetSystemMetrics(oslayer::SM_CYSCREEN), 0);
    }
    for (const char* none : {"", ":65000"}) {
        setenv("DISPLAY", none, 1);
        EXPECT_EQ(oslayer::GetSystemMetrics(oslayer::SM_CXSCREEN), 0) << none;
        EXPECT_EQ(oslayer::GetSystemMetrics(oslayer::SM_CYSCREEN), 0) << none;
    }
    if (display)
        setenv("DISPLAY", kept.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
