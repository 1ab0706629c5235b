#include "services/platform/PlatformServiceDesktop.h"

#include "oslayer/Tick.h"
#include "oslayer/Windows.h"

#include "services/log/LogTestSupport.h"
#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "helpers/ScopedHardwareRoot.h"
#include "helpers/TestEnvironment.h"

#include <QFile>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace PS = Velmar::Services::PlatformService;
using Velmar::Services::LogEvent;
using Velmar::Services::LogWarning;

namespace {

class Desktop : public ::testing::Test {
protected:
    void SetUp() override { oslayer::ResetWindowsForTesting(); }
    void TearDown() override { oslayer::ResetWindowsForTesting(); }

    static oslayer::HWND add(oslayer::DWORD pid, bool visible, oslayer::RECT rect = {0, 0, 100, 100},
                             bool honoursClose = true)
    {
        oslayer::WindowDescription d;
        d.processId = pid;
        d.visible = visible;
        d.rect = rect;
        d.honoursClose = honoursClose;
        return oslayer::AddWindowForTesting(d);
    }
};

bool alive(pid_t pid)
{
    return ::waitpid(pid, nullptr, WNOHANG) == 0 && ::kill(pid, 0) == 0;
}

// One 1920x1080 monitor (the primary) and a 1280x1024 one to its right.
void layMonitors(const VelmarTest::ScopedHardwareRoot& root)
{
    root.write("/sys/class/drm/card0-DP-1/status", "connected\n");
    root.write("/sys/class/drm/card0-DP-1/modes", "1920x1080\n");
    root.write("/sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    root.write("/sys/class/drm/card0-HDMI-A-1/modes", "1280x1024\n");
}

std::vector<LogTest::Statement> powerStatements(const LogTest::StatementRecorder& recorder)
{
    std::vector<LogTest::Statement> found;
    for (const LogTest::Statement& s : recorder.statements)
        if (s.function == QLatin1String("getPCPowerStats"))
            found.push_back(s);
    return found;
}

// A power-supply folder with one battery (when `status` is set) and no mains supply listed.
void layBattery(const VelmarTest::ScopedHardwareRoot& root, const char* status, const char* capacity,
                const char* level)
{
    root.makeFolder("/sys/class/power_supply");
    if (!status)
        return;
    root.write("/sys/class/power_supply/BAT0/type", "Battery\n");
    root.write("/sys/class/power_supply/BAT0/status", std::string(status) + "\n");
    if (capacity)
        root.write("/sys/class/power_supply/BAT0/capacity", std::string(capacity) + "\n");
    if (level)
        root.write("/sys/class/power_supply/BAT0/capacity_level", std::string(level) + "\n");
}

} // namespace

TEST_F(Desktop, WindowHandlesGiveTheFirstVisibleWindowPerProcessInTheSetsOrder)
{
    const oslayer::DWORD withWindows = 4242;
    const oslayer::DWORD withoutWindows = 4343;
    // Bottom to top: a visible window, the expected one, a hidden one.
    add(withWindows, true);
    const oslayer::HWND visible = add(withWindows, true);
    add(withWindows, false);

    const QSet<uint> ids {0, withoutWindows, withWindows};
    const std::vector<oslayer::HWND> handles = PS::getWindowHandles(ids);
    ASSERT_EQ(handles.size(), 3u);
    std::size_t i = 0;
    for (const uint id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(handles[i++], id == withWindows ? visible : nullptr);
    }
    EXPECT_EQ(PS::getWindowHandle(0), nullptr);
}

TEST_F(Desktop, AGameRunsOnlyWhileOneOfItsProcessesShowsAWindow)
{
    add(51, false);
    EXPECT_FALSE(PS::IsGameRunning({}));
    EXPECT_FALSE(PS::IsGameRunning({51, 52}));
    const oslayer::HWND window = add(52, true);
    EXPECT_TRUE(PS::IsGameRunning({51, 52}));
    oslayer::RemoveWindowForTesting(window);
    EXPECT_FALSE(PS::IsGameRunning({51, 52}));
}

TEST_F(Desktop, KillingGameProcessesOnlyAsksTheirVisibleWindowsToClose)
{
    VelmarTest::HeldChild polite({"/bin/cat"});
    VelmarTest::HeldChild stubborn({"/bin/cat"});
    VelmarTest::HeldChild hidden({"/bin/cat"});
    const auto politePid = static_cast<oslayer::DWORD>(polite.pid());
    const auto stubbornPid = static_cast<oslayer::DWORD>(stubborn.pid());
    const auto hiddenPid = static_cast<oslayer::DWORD>(hidden.pid());
    const oslayer::HWND politeWindow = add(politePid, true);
    const oslayer::HWND stubbornWindow = add(stubbornPid, true, {0, 0, 100, 100}, false);
    const oslayer::HWND hiddenWindow = add(hiddenPid, false);

    PS::KillGameProcesses({0, politePid, stubbornPid, hiddenPid});

    EXPECT_FALSE(oslayer::IsWindow(politeWindow));
    EXPECT_TRUE(oslayer::IsWindow(stubbornWindow));
    EXPECT_TRUE(oslayer::IsWindow(hiddenWindow));
    for (const pid_t pid : {polite.pid(), stubborn.pid(), hidden.pid()})
        EXPECT_TRUE(alive(pid)) << pid;
    // System command and close for the polite window (the close finds it gone), both for the other.
    EXPECT_EQ(oslayer::WindowCallCountsForTesting().posted, 3u);
}

TEST_F(Desktop, ClosingSkipsNullAndVanishedWindows)
{
    const oslayer::HWND gone = add(61, true);
    oslayer::RemoveWindowForTesting(gone);
    const oslayer::HWND stays = add(62, true, {0, 0, 1, 1}, false);
    PS::CloseGameWindows({nullptr, gone, stays});
    EXPECT_EQ(oslayer::WindowCallCountsForTesting().posted, 2u);
}

TEST_F(Desktop, FlashingRepeatsWhileTheCaptionStaysActiveButNotForEver)
{
    struct Case {
        const char* name;
        bool active;
        int count;
        bool bounded; // flashes more than once, yet stops
    };
    const Case cases[] = {
        {"inactive, counted", false, 3, false},
        {"inactive, toggle", false, 0, false},
        {"stays active, counted", true, 3, true},
        {"stays active, toggle", true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oslayer::ResetWindowsForTesting();
        const oslayer::HWND window = add(70, true);
        oslayer::SetWindowActiveForTesting(window, c.active);
        PS::flashTaskbarIcon(static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(window)), c.count);
        const unsigned flashes = oslayer::WindowCallCountsForTesting().flashes;
        if (c.bounded) {
            EXPECT_GT(flashes, 1u);
            EXPECT_LE(flashes, 100u);
        } else {
            EXPECT_EQ(flashes, 1u);
        }
    }
    oslayer::ResetWindowsForTesting();
    PS::flashTaskbarIcon(0u, 3);
    PS::flashTaskbarIcon(static_cast<QWidget*>(nullptr), 3);
    QWidget withoutNativeWindow;
    PS::flashTaskbarIcon(&withoutNativeWindow, 3);
    EXPECT_EQ(oslayer::WindowCallCountsForTesting().flashes, 0u);
}

TEST_F(Desktop, FullScreenMeansTheForegroundWindowCoversItsMonitor)
{
    VelmarTest::ScopedHardwareRoot root;
    layMonitors(root);
    struct Case {
        const char* name;
        oslayer::RECT rect;
        bool visible;
        bool anyMonitor;
        bool primary;
    };
    const Case cases[] = {
        {"covers the primary", {0, 0, 1920, 1080}, true, true, true},
        {"larger than the primary", {-8, -8, 1928, 1088}, true, true, false},
        {"covers the second", {1920, 0, 3200, 1024}, true, true, false},
        {"smaller", {0, 0, 1920, 1040}, true, false, false},
        {"hidden", {0, 0, 1920, 1080}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oslayer::ResetWindowsForTesting();
        EXPECT_FALSE(PS::isFullScreenApplicationRunning());
        EXPECT_FALSE(PS::isFullScreenApplicationRunningOnPrimaryMonitor());
        oslayer::WindowDescription d;
        d.processId = 80;
        d.rect = c.rect;
        d.visible = c.visible;
        d.foreground = true;
        oslayer::AddWindowForTesting(d);
        EXPECT_EQ(PS::isFullScreenApplicationRunning(), c.anyMonitor);
        EXPECT_EQ(PS::isFullScreenApplicationRunningOnPrimaryMonitor(), c.primary);
    }
}

TEST(DesktopWidgets, OverlayWidgetsCarryTheMarker)
{
    EXPECT_FALSE(PS::isVIGWindow(nullptr));
    QWidget widget;
    EXPECT_FALSE(PS::isVIGWindow(&widget));
    widget.setProperty("VIG", true);
    EXPECT_TRUE(PS::isVIGWindow(&widget));
}

TEST(DesktopActivity, LastInputDeltaCountsAcrossTheTickWrap)
{
    VelmarTest::ScopedHardwareRoot root; // no login records
    LogTest::StatementRecorder recorder;
    oslayer::ResetWindowsForTesting();
    EXPECT_EQ(PS::getLastInputDelta(), -1);
    ASSERT_EQ(recorder.statements.size(), 1u);
    EXPECT_EQ(recorder.statements[0].level, LogWarning);
    EXPECT_EQ(recorder.statements[0].message, QStringLiteral("Unable to get last input info."));

    oslayer::SetLastInputTickForTesting(true, 0xFFFFFFF0u);
    oslayer::SetTickCountForTesting(5);
    const int delta = PS::getLastInputDelta();
    // The layer's tick follows the monotonic clock again, as the other cases read it.
    oslayer::ResetTickCountForTesting();
    EXPECT_GE(delta, 21);
    EXPECT_LT(delta, 60000);
    oslayer::ResetWindowsForTesting();
}

TEST(DesktopActivity, IdlenessIsMeasuredAgainstTheSensitivity)
{
    struct Case {
        int sensitivity, idleness, expected;
    };
    const Case cases[] = {
        {50, 75, 50}, {0, 33, 33}, {50, 25, -50}, {80, 90, 50}, {99, 100, 100}, {100, 75, 0}, {255, 75, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sensitivity << " / " << c.idleness);
        oslayer::SetPowerIdlenessForTesting(static_cast<oslayer::BYTE>(c.sensitivity), c.idleness);
        EXPECT_EQ(PS::getSystemIdlenessPercentage(), c.expected);
    }
    VelmarTest::ScopedHardwareRoot root; // no /proc/stat
    oslayer::SetPowerIdlenessForTesting(50, -1);
    EXPECT_EQ(PS::getSystemIdlenessPercentage(), 0);
    oslayer::ResetWindowsForTesting();
}

TEST(DesktopPower, ReadingsThatNeedNoFallback)
{
    struct Case {
        const char* name;
        bool folder;
        const char* status;
        const char* capacity;
        PS::BatteryFlag flag;
        int percent;
    };
    const Case cases[] = {
        {"no power information", false, nullptr, nullptr, PS::BatteryFlagUnknown, 0},
        {"desktop without a battery", true, nullptr, nullptr, PS::BatteryFlagUnknown, 0},
        {"on battery", true, "Discharging", "42", PS::BatteryFlagOnBattery, 42},
        {"plugged in, full", true, "Full", "100", PS::BatteryFlagOnMains, 100},
        {"charging", true, "Charging", "60", PS::BatteryFlagOnMains, 60},
        {"no level at all", true, "Discharging", nullptr, PS::BatteryFlagUnknown, 0},
    };
    LogTest::StatementRecorder recorder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarTest::ScopedHardwareRoot root;
        if (c.folder)
            layBattery(root, c.status, c.capacity, nullptr);
        PS::BatteryFlag flag = PS::BatteryFlagOnBattery;
        int percent = -1;
        PS::powerStatus(flag, percent);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(percent, c.percent);
    }
    EXPECT_TRUE(recorder.statements.empty());
}

TEST(DesktopPower, AnUnknownPercentageFallsBackAndIsLoggedOncePerState)
{
    struct Case {
        const char* status;
        const char* level;
        PS::BatteryFlag flag;
        int percent;
        const char* message;
    };
    // Each state has its own logged-once flag, so each case is that flag's first use: the cases
    // run in a process of their own, which has logged nothing yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    const Case cases[] = {
        {"Discharging", "High", PS::BatteryFlagOnBattery, 80,
         "PC Power reported invalid battery percentage (255) while status = 1(using battery)"},
        {"Charging", "Normal", PS::BatteryFlagOnMains, 0,
         "PC Power reported invalid battery percentage (255) while status = 8(battery charging)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        VelmarTest::ScopedHardwareRoot root;
        layBattery(root, c.status, nullptr, c.level);
        LogTest::StatementRecorder recorder;
        for (int reading = 0; reading < 2; ++reading) {
            PS::BatteryFlag flag = PS::BatteryFlagUnknown;
            int percent = -1;
            PS::powerStatus(flag, percent);
            EXPECT_EQ(flag, c.flag);
            EXPECT_EQ(percent, c.percent);
        }
        const std::vector<LogTest::Statement> lines = powerStatements(recorder);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogEvent);
        EXPECT_EQ(lines[0].message, QLatin1String(c.message));
    }
}

TEST(DesktopVolume, WithoutAnOutputDeviceTheVolumeIsFull)
{
    VelmarTest::ScopedHardwareRoot root;
    root.write("/proc/asound/pcm", "00-00: USB Mic : USB Mic : capture 1\n");
    EXPECT_EQ(PS::GetCurrentApplicationVolume(), 1.0f);
}

TEST(DesktopShell, UrlsAreHandedOverFullyEncoded)
{
    std::vector<QByteArray> handedOver;
    PS::setUrlHandOverForTesting([&handedOver](const QByteArray& url) {
        handedOver.push_back(url);
        return true;
    });
    const QUrl url(QStringLiteral("https://bücher.example/a b/ü?q=ä&x=1#teil ö"));
    const QByteArray expected("https://xn--bcher-kva.example/a%20b/%C3%BC?q=%C3%A4&x=1#teil%20%C3%B6");
    PS::asyncOpenUrl(url);
    PS::asyncOpenUrlAndSwitchToApp(url);

    LogTest::StatementRecorder recorder;
    PS::openUrlWithInternetExplorer(url);
    PS::setUrlHandOverForTesting({});

    ASSERT_EQ(handedOver.size(), 2u);
    EXPECT_EQ(handedOver[0], expected);
    EXPECT_EQ(handedOver[1], expected);
    ASSERT_EQ(recorder.statements.size(), 1u);
    EXPECT_EQ(recorder.statements[0].level, LogWarning);
}

TEST(DesktopShell, FilesWithoutIconResourcesGetThePlatformsIcon)
{
    const QString path = QString::fromStdString(VelmarTest::makeTempDir()) + QStringLiteral("/notes.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The path goes through its Windows form and back, and must still name the file.
    EXPECT_FALSE(PS::iconForFile(path).isNull());
}
