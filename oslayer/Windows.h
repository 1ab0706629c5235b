#pragma once
// The desktop: top-level windows, the taskbar, monitors, user and system idleness and the power
// status (user32, shell32 and the power interfaces).
//
// A Linux session offers no window manager this layer could ask, so the window table belongs to
// the process and is empty in a real session: every window search finds nothing, which callers
// already handle as "no window". Tests fill the table through the seam at the end of this header.
// The monitors are those of oslayer/DisplayMonitors.h; the other facts come from /proc and /sys
// below the hardware root (oslayer/HardwareRoot.h).

#include "oslayer/DisplayMonitors.h"
#include "oslayer/NtStatus.h"
#include "oslayer/WinError.h"

#include <cstdint>
#include <string>

namespace oslayer {

using LONG = std::int32_t;
using UINT = std::uint32_t;
using BYTE = std::uint8_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// Opaque window and monitor handles; null means none.
using HWND = struct WindowTag*;
using HMONITOR = struct MonitorTag*;

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

// ---- Windows -------------------------------------------------------------------------------

// Returns false to stop the enumeration.
using WNDENUMPROC = bool (*)(HWND window, LPARAM lParam);

// Calls `callback` for each top-level window in z-order (topmost first) until it returns false.
// False with ERROR_SUCCESS kept as the last error when the callback stopped it, as Windows does.
bool EnumWindows(WNDENUMPROC callback, LPARAM lParam);

// The id of the window's thread (0 for no window); stores the owning process id when asked.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

bool IsWindow(HWND window);
bool IsWindowVisible(HWND window);
bool GetWindowRect(HWND window, RECT* rect);
// The client area: left and top are 0.
bool GetClientRect(HWND window, RECT* rect);
bool ClientToScreen(HWND window, POINT* point);

HWND GetForegroundWindow();
bool SetForegroundWindow(HWND window);
HWND GetDesktopWindow();
HWND GetShellWindow();

// The first top-level window whose class and title match; a null argument matches any.
HWND FindWindowW(const char16_t* className, const char16_t* windowName);

constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_CLOSE = 0xF060;

// Delivers the message without waiting for any reply. A window that honours close requests goes away when
// it receives WM_CLOSE, or WM_SYSCOMMAND with SC_CLOSE; no process ends because of it.
bool PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT SMTO_BLOCK = 0x0001;
// Delivers the message as PostMessageW does and waits for the window to handle it; the table's
// windows handle every message at once, so `timeoutMs` never passes. Non-zero when the window
// handled it; 0 with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist. `result` may
// be null; it receives 0.
std::intptr_t SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                                  std::uintptr_t* result);

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// The z-order places of SetWindowPos besides a window handle.
HWND HwndTop();       // HWND_TOP
HWND HwndBottom();    // HWND_BOTTOM
HWND HwndTopmost();   // HWND_TOPMOST
HWND HwndNoTopmost(); // HWND_NOTOPMOST

bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

// ---- Flashing ------------------------------------------------------------------------------

constexpr DWORD FLASHW_STOP = 0;
constexpr DWORD FLASHW_CAPTION = 0x1;
constexpr DWORD FLASHW_TRAY = 0x2;
constexpr DWORD FLASHW_ALL = FLASHW_CAPTION | FLASHW_TRAY;
constexpr DWORD FLASHW_TIMER = 0x4;
constexpr DWORD FLASHW_TIMERNOFG = 0xC;

struct FLASHWINFO {
    UINT cbSize = 20; // the size Windows expects for the 32-bit structure
    HWND hwnd = nullptr;
    DWORD dwFlags = 0;
    UINT uCount = 0;
    DWORD dwTimeout = 0;
};

// Both return whether the window was drawn active before the call.
bool FlashWindowEx(const FLASHWINFO* info);
bool FlashWindow(HWND window, bool invert);

// ---- Monitors ------------------------------------------------------------------------------

constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
    DWORD cbSize = 40;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags = 0;
};

// The primary monitor is the one holding the point 0,0. A handle that is not a window of the
// table is taken as the native id of an X window (as a toolkit window's id is): its monitor is the
// one that holds its centre.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
bool GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

// ---- Taskbar -------------------------------------------------------------------------------

constexpr DWORD ABM_GETTASKBARPOS = 0x5;
constexpr DWORD ABM_GETAUTOHIDEBAREX = 0xB;
constexpr UINT ABE_LEFT = 0;
constexpr UINT ABE_TOP = 1;
constexpr UINT ABE_RIGHT = 2;
constexpr UINT ABE_BOTTOM = 3;

struct APPBARDATA {
    DWORD cbSize = 48;
    HWND hWnd = nullptr;
    UINT uCallbackMessage = 0;
    UINT uEdge = 0;
    RECT rc;
    LPARAM lParam = 0;
};

// ABM_GETTASKBARPOS fills the taskbar's ("Shell_TrayWnd") window, rectangle and edge and gives
// non-zero; ABM_GETAUTOHIDEBAREX gives the window of an auto-hiding taskbar at `uEdge` whose
// rectangle lies on the monitor `rc` (as a number), 0 when there is none (a real session has no
// taskbar at all); 0 for any other message.
UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data);

// ---- Input and system idleness -------------------------------------------------------------

struct LASTINPUTINFO {
    UINT cbSize = 8;
    DWORD dwTime = 0; // a GetTickCount value
};

// The tick of the last keyboard or mouse input: the latest access of the logged-in users'
// terminals (as `w` counts idle time), from /var/run/utmp and /dev below the hardware root.
// False with ERROR_NOT_SUPPORTED when no terminal can be read.
bool GetLastInputInfo(LASTINPUTINFO* info);

enum POWER_INFORMATION_LEVEL {
    SystemPowerPolicyCurrent = 8,
    SystemPowerInformation = 12,
};

// Only the field callers read.
struct SYSTEM_POWER_POLICY {
    BYTE IdleSensitivity = 0; // percent
};

struct SYSTEM_POWER_INFORMATION {
    std::uint32_t MaxIdlenessAllowed = 0;
    std::uint32_t Idleness = 0; // percent of CPU time idle since the previous reading
    std::uint32_t TimeRemaining = 0;
    BYTE CoolingMode = 0;
};

// SystemPowerPolicyCurrent gives the idle sensitivity (50 unless a test sets it);
// SystemPowerInformation the idle share of /proc/stat. STATUS_INVALID_PARAMETER for another
// level or a wrong buffer, STATUS_NOT_SUPPORTED when /proc/stat cannot be read.
NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, void* inputBuffer,
                                std::uint32_t inputLength, void* outputBuffer,
                                std::uint32_t outputLength);

// ---- Power status --------------------------------------------------------------------------

constexpr BYTE AC_LINE_OFFLINE = 0;
constexpr BYTE AC_LINE_ONLINE = 1;
constexpr BYTE AC_LINE_UNKNOWN = 255;
constexpr BYTE BATTERY_FLAG_HIGH = 1;
constexpr BYTE BATTERY_FLAG_LOW = 2;
constexpr BYTE BATTERY_FLAG_CRITICAL = 4;
constexpr BYTE BATTERY_FLAG_CHARGING = 8;
constexpr BYTE BATTERY_FLAG_NO_BATTERY = 128;
constexpr BYTE BATTERY_FLAG_UNKNOWN = 255;
constexpr BYTE BATTERY_PERCENTAGE_UNKNOWN = 255;

struct SYSTEM_POWER_STATUS {
    BYTE ACLineStatus = AC_LINE_UNKNOWN;
    BYTE BatteryFlag = BATTERY_FLAG_UNKNOWN;
    BYTE BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
    BYTE SystemStatusFlag = 0;
    DWORD BatteryLifeTime = 0xFFFFFFFF;
    DWORD BatteryFullLifeTime = 0xFFFFFFFF;
};

// From /sys/class/power_supply below the hardware root: mains online from the "Mains" supplies,
// the flag byte and percentage from the first "Battery" ("status", "capacity",
// "capacity_level"). No power supply folder at all gives false with ERROR_FILE_NOT_FOUND.
bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status);

// ---- Test seam -----------------------------------------------------------------------------

struct WindowDescription {
    DWORD processId = 0;
    DWORD threadId = 0;
    std::u16string className;
    std::u16string title;
    bool visible = true;
    RECT rect;                 // screen rectangle; the client area is the same
    bool honoursClose = true;  // goes away on WM_CLOSE / SC_CLOSE
    bool foreground = false;   // becomes the foreground window
    bool drawnActive = false;  // what FlashWindow(Ex) reports
};

// Adds a top-level window above the others and returns it.
HWND AddWindowForTesting(const WindowDescription& description);
// The window goes away as if it had been destroyed; false for an unknown handle.
bool RemoveWindowForTesting(HWND window);
// Empties the table, the foreground and the recorded calls; resets the test values below.
void ResetWindowsForTesting();
void SetWindowActiveForTesting(HWND window, bool drawnActive);
// Makes the window's class "Shell_TrayWnd" at `edge`, hiding itself when `autoHide`.
HWND AddTaskbarForTesting(const RECT& rect, UINT edge, bool autoHide = false);

// What the table has seen, for tests to check.
struct WindowCallCounts {
    unsigned flashes = 0;      // FlashWindow and FlashWindowEx calls
    unsigned posted = 0;       // PostMessageW calls that reached a window
    unsigned setPosition = 0;  // SetWindowPos calls that reached a window
};
WindowCallCounts WindowCallCountsForTesting();

// The tick of the last input in place of the terminals; `set` false goes back to them.
void SetLastInputTickForTesting(bool set, DWORD tick);
// The idle sensitivity and, when `idleness` is not negative, the idleness in place of /proc/stat.
void SetPowerIdlenessForTesting(BYTE sensitivity, int idleness);

} // namespace oslayer
