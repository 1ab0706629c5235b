#include "services/platform/PlatformServiceDesktop.h"

#include "services/log/Logger.h"
#include "services/platform/PlatformServiceSystem.h"

#include "netlib/WexoConn.h"

#include "oslayer/AudioSession.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Tick.h"

#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace Velmar {
namespace Services {
namespace PlatformService {

namespace {

// Caption, taskbar button and "until the window comes to the foreground" (FLASHW_TIMERNOFG).
constexpr oslayer::DWORD kFlashFlags = oslayer::FLASHW_ALL | oslayer::FLASHW_TIMERNOFG;
constexpr oslayer::DWORD kFlashIntervalMs = 730;
// A window manager that keeps reporting an active caption would otherwise keep us flashing for
// ever.
constexpr int kMaxFlashRepeats = 10;

constexpr oslayer::REFERENCE_TIME kOneSecond = 10000000; // in units of 100 ns
constexpr float kFullVolume = 1.0f;

// Indexed by the Windows battery flag byte 0 to 4.
constexpr int kFallbackPercent[] = {50, 80, 20, 0, 2};

std::atomic<bool> sLogInvalidPercentOnBattery {true};
std::atomic<bool> sLogInvalidPercentWhileCharging {true};

struct WindowSearch {
    oslayer::DWORD processId = 0;
    oslayer::HWND found = nullptr;
};

bool matchVisibleWindow(oslayer::HWND window, oslayer::LPARAM lParam)
{
    auto* search = reinterpret_cast<WindowSearch*>(lParam);
    if (!window || !oslayer::IsWindowVisible(window))
        return true;
    oslayer::DWORD owner = 0;
    oslayer::GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId)
        return true;
    search->found = window;
    return false;
}

bool isDesktopOrShell(oslayer::HWND window)
{
    return window == oslayer::GetDesktopWindow() || window == oslayer::GetShellWindow();
}

std::mutex sUrlHandOverMutex;
UrlHandOver sUrlHandOver;

bool desktopHandOver(const QByteArray& encodedUrl)
{
    return QDesktopServices::openUrl(QUrl::fromEncoded(encodedUrl, QUrl::StrictMode));
}

// The shell's "open" with the default handler. The desktop's services return once the handler
// has been started, which is the hand-over both callers expect.
bool handOverUrl(const QUrl& url)
{
    const QByteArray encoded = url.toEncoded(QUrl::FullyEncoded);
    UrlHandOver handOver;
    {
        std::lock_guard<std::mutex> lock(sUrlHandOverMutex);
        handOver = sUrlHandOver;
    }
    return handOver ? handOver(encoded) : desktopHandOver(encoded);
}

QString invalidPercentMessage(int percentage, int batteryFlag, const char* state)
{
    return QStringLiteral("PC Power reported invalid battery percentage (%1) while status = %2%3")
        .arg(percentage)
        .arg(batteryFlag)
        .arg(QLatin1String(state));
}

void logPowerEvent(const QString& message)
{
    Logger::NewLogStatement(LogEvent, __FILE__, "getPCPowerStats", __LINE__) << message;
}

// Step 2: a battery whose level Windows knows (high, low, critical or in between).
void readBatteryLevel(const oslayer::SYSTEM_POWER_STATUS& status, BatteryFlag& flag, int& percent)
{
    flag = status.ACLineStatus != 0 ? BatteryFlagOnMains : BatteryFlagOnBattery;
    percent = status.BatteryLifePercent;
    if (percent <= 100)
        return;
    if (sLogInvalidPercentOnBattery.exchange(false))
        logPowerEvent(invalidPercentMessage(percent, status.BatteryFlag,
                                            flag == BatteryFlagOnBattery ? "(using battery)" : "(computer plugged in)"));
    percent = kFallbackPercent[status.BatteryFlag];
}

// Step 3: a charging battery.
void readChargingBattery(const oslayer::SYSTEM_POWER_STATUS& status, BatteryFlag& flag, int& percent)
{
    flag = BatteryFlagOnMains;
    percent = status.BatteryLifePercent;
    if (percent <= 100)
        return;
    if (sLogInvalidPercentWhileCharging.exchange(false))
        logPowerEvent(invalidPercentMessage(percent, status.BatteryFlag, "(battery charging)"));
    percent = 0;
}

} // namespace

// ---- Windows of processes --------------------------------------------------------------------

oslayer::HWND getWindowHandle(const unsigned long& processId)
{
    if (processId == 0)
        return nullptr;
    WindowSearch search;
    search.processId = static_cast<oslayer::DWORD>(processId);
    oslayer::EnumWindows(&matchVisibleWindow, reinterpret_cast<oslayer::LPARAM>(&search));
    return search.found;
}

std::vector<oslayer::HWND> getWindowHandles(const QSet<uint>& processIds)
{
    std::vector<oslayer::HWND> windows;
    windows.reserve(static_cast<std::size_t>(processIds.size()));
    for (const uint processId : processIds)
        windows.push_back(getWindowHandle(processId));
    return windows;
}

bool IsGameRunning(const QSet<uint>& processIds)
{
    for (const oslayer::HWND window : getWindowHandles(processIds))
        if (window && oslayer::IsWindow(window))
            return true;
    return false;
}

void CloseGameWindows(const std::vector<oslayer::HWND>& windows)
{
    for (const oslayer::HWND window : windows) {
        if (!window || !oslayer::IsWindow(window))
            continue;
        oslayer::PostMessageW(window, oslayer::WM_SYSCOMMAND, oslayer::SC_CLOSE, 0);
        oslayer::PostMessageW(window, oslayer::WM_CLOSE, 0, 0);
    }
}

void KillGameProcesses(const QSet<uint>& processIds)
{
    CloseGameWindows(getWindowHandles(processIds));
}

// ---- Taskbar flashing ------------------------------------------------------------------------

void flashTaskbarIcon(unsigned int window, int count)
{
    const auto handle = reinterpret_cast<oslayer::HWND>(static_cast<std::uintptr_t>(window));
    if (!handle)
        return;
    for (int repeat = 0; repeat < kMaxFlashRepeats; ++repeat) {
        bool wasActive = false;
        if (count != 0) {
            oslayer::FLASHWINFO info;
            info.hwnd = handle;
            info.dwFlags = kFlashFlags;
            info.uCount = static_cast<oslayer::UINT>(count);
            info.dwTimeout = kFlashIntervalMs;
            wasActive = oslayer::FlashWindowEx(&info);
        } else {
            wasActive = oslayer::FlashWindow(handle, true);
        }
        if (!wasActive)
            return;
    }
}

void flashTaskbarIcon(QWidget* widget, int)
{
    if (!widget || widget->internalWinId() == 0)
        return;
    const auto handle = reinterpret_cast<oslayer::HWND>(static_cast<std::uintptr_t>(widget->internalWinId()));
    if (oslayer::FlashWindow(handle, true))
        flashTaskbarIcon(static_cast<unsigned int>(widget->internalWinId()), 0);
}

// ---- Full-screen detection -------------------------------------------------------------------

bool isFullScreenApplicationRunning()
{
    const oslayer::HWND foreground = oslayer::GetForegroundWindow();
    if (!foreground)
        return false;
    const oslayer::HMONITOR monitor = oslayer::MonitorFromWindow(foreground, oslayer::MONITOR_DEFAULTTOPRIMARY);
    oslayer::MONITORINFO info;
    if (!monitor || !oslayer::GetMonitorInfoW(monitor, &info))
        return false;
    oslayer::RECT window;
    if (isDesktopOrShell(foreground) || !oslayer::GetWindowRect(foreground, &window))
        return false;
    const oslayer::RECT& screen = info.rcMonitor;
    return window.right - window.left >= screen.right - screen.left
        && window.bottom - window.top >= screen.bottom - screen.top;
}

bool isFullScreenApplicationRunningOnPrimaryMonitor()
{
    const oslayer::HWND foreground = oslayer::GetForegroundWindow();
    if (!foreground || !oslayer::IsWindow(foreground) || !oslayer::IsWindowVisible(foreground))
        return false;
    const oslayer::HMONITOR primary = oslayer::MonitorFromPoint(oslayer::POINT {0, 0}, oslayer::MONITOR_DEFAULTTOPRIMARY);
    if (!primary || primary != oslayer::MonitorFromWindow(foreground, oslayer::MONITOR_DEFAULTTONULL))
        return false;
    oslayer::MONITORINFO info;
    if (!oslayer::GetMonitorInfoW(primary, &info) || isDesktopOrShell(foreground))
        return false;
    oslayer::RECT client;
    oslayer::POINT origin;
    if (!oslayer::GetClientRect(foreground, &client) || !oslayer::ClientToScreen(foreground, &origin))
        return false;
    const oslayer::RECT& screen = info.rcMonitor;
    return origin.x == 0 && origin.y == 0 && client.right - client.left == screen.right - screen.left
        && client.bottom - client.top == screen.bottom - screen.top;
}

bool isVIGWindow(QWidget* widget)
{
    return widget && widget->property("VIG").isValid();
}

// ---- Activity and power ----------------------------------------------------------------------

int getLastInputDelta()
{
    oslayer::LASTINPUTINFO info;
    if (!oslayer::GetLastInputInfo(&info)) {
        LOG_WARNING << "Unable to get last input info.";
        return -1;
    }
    // Unsigned 32-bit subtraction still gives the elapsed time across a wrap of the tick.
    return static_cast<int>(oslayer::GetTickCount() - info.dwTime);
}

int getSystemIdlenessPercentage()
{
    oslayer::SYSTEM_POWER_POLICY policy;
    oslayer::SYSTEM_POWER_INFORMATION information;
    if (oslayer::CallNtPowerInformation(oslayer::SystemPowerPolicyCurrent, nullptr, 0, &policy, sizeof policy)
            != oslayer::STATUS_SUCCESS
        || oslayer::CallNtPowerInformation(oslayer::SystemPowerInformation, nullptr, 0, &information,
                                           sizeof information)
            != oslayer::STATUS_SUCCESS)
        return 0;
    const float sensitivity = policy.IdleSensitivity;
    // A sensitivity of 100 leaves nothing to measure against (and would divide by zero).
    if (sensitivity >= 100.0f)
        return 0;
    const float idleness = static_cast<float>(information.Idleness);
    return static_cast<int>((idleness - sensitivity) / (100.0f - sensitivity) * 100.0f);
}

void powerStatus(BatteryFlag& flag, int& percent)
{
    // Step 1.
    flag = BatteryFlagUnknown;
    percent = 0;
    oslayer::SYSTEM_POWER_STATUS status;
    if (!oslayer::GetSystemPowerStatus(&status))
        return;
    switch (status.BatteryFlag) {
    case 0:
    case oslayer::BATTERY_FLAG_HIGH:
    case oslayer::BATTERY_FLAG_LOW:
    case oslayer::BATTERY_FLAG_CRITICAL:
        readBatteryLevel(status, flag, percent);
        break;
    case oslayer::BATTERY_FLAG_CHARGING:
    case oslayer::BATTERY_FLAG_CHARGING | oslayer::BATTERY_FLAG_HIGH:
    case oslayer::BATTERY_FLAG_CHARGING | oslayer::BATTERY_FLAG_LOW:
        readChargingBattery(status, flag, percent);
        break;
    default:
        // Step 4: no battery, unknown, or a combination Windows does not describe.
        break;
    }
}

float GetCurrentApplicationVolume()
{
    if (OSMajorVersion() < 6)
        return kFullVolume;
    oslayer::AudioEndpoint endpoint;
    if (oslayer::GetDefaultAudioEndpoint(oslayer::eRender, oslayer::eConsole, endpoint) != oslayer::S_OK)
        return kFullVolume;
    if (oslayer::InitializeAudioClient(endpoint, oslayer::AUDCLNT_SHAREMODE_SHARED,
                                       oslayer::AUDCLNT_STREAMFLAGS_NOPERSIST, kOneSecond, kOneSecond)
        != oslayer::S_OK)
        return kFullVolume;
    float level = kFullVolume;
    if (oslayer::GetSimpleAudioVolumeMasterVolume(endpoint, level) != oslayer::S_OK)
        return kFullVolume;
    return level;
}

// ---- Shell -----------------------------------------------------------------------------------

void asyncOpenUrl(const QUrl& url)
{
    handOverUrl(url);
}

void asyncOpenUrlAndSwitchToApp(const QUrl& url)
{
    // The handler's window is its own to raise: the hand-over names no window that could be
    // brought forward here.
    handOverUrl(url);
}

void openUrlWithInternetExplorer(const QUrl&)
{
    LOG_WARNING << "Opening a URL through the Internet Explorer automation object is not supported here.";
}

QIcon iconForFile(const QString& path)
{
    QString windowsPath = path;
    windowsPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString native = QString::fromStdString(oslayer::ToNativePath(windowsPath.toStdU16String()));
    // Executables here carry no icon-group resources, so the result is always the provider's.
    return QFileIconProvider().icon(QFileInfo(native));
}

void sleep(unsigned int milliseconds)
{
    WexoConnSleep(milliseconds);
}

void setUrlHandOverForTesting(UrlHandOver handOver)
{
    std::lock_guard<std::mutex> lock(sUrlHandOverMutex);
    sUrlHandOver = std::move(handOver);
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
