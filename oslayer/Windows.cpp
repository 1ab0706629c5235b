#include "oslayer/Windows.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/HardwareRoot.h"
#include "oslayer/Tick.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <utmpx.h>
#include <vector>

namespace oslayer {

namespace {

constexpr char16_t kTaskbarClass[] = u"Shell_TrayWnd";
// Handles are numbers above the z-order places (0, 1, -1, -2) and never reused within a process.
constexpr std::uintptr_t kDesktopWindowId = 0x10010;
constexpr std::uintptr_t kFirstWindowId = 0x20000;
constexpr BYTE kDefaultIdleSensitivity = 50;
// The structure's size in the 32-bit programs the callers were written for.
constexpr UINT kFlashInfoSize = 20;

struct Window {
    std::uintptr_t id = 0;
    WindowDescription description;
    UINT taskbarEdge = ABE_BOTTOM;
    bool autoHide = false;
};

struct WindowTable {
    std::mutex mutex;
    std::vector<Window> windows; // topmost first
    std::uintptr_t nextId = kFirstWindowId;
    HWND foreground = nullptr;
    WindowCallCounts counts;
    bool lastInputSet = false;
    DWORD lastInputTick = 0;
    BYTE idleSensitivity = kDefaultIdleSensitivity;
    int idleness = -1;
};

WindowTable& table()
{
    static WindowTable instance;
    return instance;
}

HWND toHandle(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }
std::uintptr_t toId(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// Callers hold the table's mutex.
Window* findLocked(HWND window)
{
    auto& windows = table().windows;
    const auto it = std::find_if(windows.begin(), windows.end(),
                                 [id = toId(window)](const Window& w) { return w.id == id; });
    return it == windows.end() ? nullptr : &*it;
}

bool eraseLocked(HWND window)
{
    WindowTable& t = table();
    const auto it = std::find_if(t.windows.begin(), t.windows.end(),
                                 [id = toId(window)](const Window& w) { return w.id == id; });
    if (it == t.windows.end())
        return false;
    t.windows.erase(it);
    if (t.foreground == window)
        t.foreground = nullptr;
    return true;
}

bool windowFailure()
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

// Reads the window's description under the lock; false (with the Windows error) when it is gone.
bool describe(HWND window, WindowDescription& out)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    if (const Window* w = findLocked(window)) {
        out = w->description;
        return true;
    }
    return windowFailure();
}

RECT virtualScreen()
{
    RECT screen;
    screen.right = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    screen.bottom = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return screen;
}

// ---- Monitors --------------------------------------------------------------------------------

std::vector<RECT> monitors()
{
    std::vector<RECT> rects;
    EnumDisplayMonitors([&rects](const RECT& rect) {
        rects.push_back(rect);
        return true;
    });
    return rects;
}

bool contains(const RECT& rect, POINT point)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

std::int64_t overlap(const RECT& a, const RECT& b)
{
    const std::int64_t width = std::int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
    const std::int64_t height = std::int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

std::int64_t distance(const RECT& a, const RECT& b)
{
    const std::int64_t dx = std::max<std::int64_t>({0, std::int64_t(a.left) - b.right, std::int64_t(b.left) - a.right});
    const std::int64_t dy = std::max<std::int64_t>({0, std::int64_t(a.top) - b.bottom, std::int64_t(b.top) - a.bottom});
    return dx * dx + dy * dy;
}

HMONITOR monitorHandle(std::size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

HMONITOR monitorFromRect(const RECT& rect, DWORD flags)
{
    const std::vector<RECT> rects = monitors();
    std::size_t best = rects.size();
    std::int64_t bestOverlap = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const std::int64_t area = overlap(rects[i], rect);
        if (area > bestOverlap) {
            bestOverlap = area;
            best = i;
        }
    }
    if (best < rects.size())
        return monitorHandle(best);
    if (rects.empty() || flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    if (flags == MONITOR_DEFAULTTONEAREST) {
        std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const std::int64_t d = distance(rects[i], rect);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return monitorHandle(best);
    }
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (contains(rects[i], POINT {0, 0}))
            return monitorHandle(i);
    return nullptr;
}

// ---- Last input ------------------------------------------------------------------------------

std::int64_t realtimeMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The latest access of a login's terminal in ms since the epoch, as `w` counts idle time; -1 when
// there is no login with a readable terminal. The login records and the terminals are read below
// the hardware root. The utmp reader keeps one process-wide file name and cursor.
std::int64_t latestTerminalAccess()
{
    static std::mutex utmpMutex;
    std::lock_guard<std::mutex> lock(utmpMutex);
    std::int64_t latest = -1;
    const std::string records = HardwarePath("/var/run/utmp");
    if (utmpxname(records.c_str()) != 0)
        return latest;
    setutxent();
    while (const utmpx* entry = getutxent()) {
        if (entry->ut_type != USER_PROCESS || entry->ut_line[0] == '\0')
            continue;
        const std::string line(entry->ut_line, strnlen(entry->ut_line, sizeof entry->ut_line));
        // A record names a terminal below /dev; anything that could leave it is no terminal.
        if (line.find("..") != std::string::npos)
            continue;
        struct stat info {};
        if (::stat(HardwarePath("/dev/" + line).c_str(), &info) != 0)
            continue;
        latest = std::max(latest, std::int64_t(info.st_atim.tv_sec) * 1000 + info.st_atim.tv_nsec / 1000000);
    }
    endutxent();
    return latest;
}

// ---- System idleness -------------------------------------------------------------------------

struct CpuTimes {
    unsigned long long idle = 0;
    unsigned long long total = 0;
};

bool readCpuTimes(CpuTimes& times)
{
    std::string stat;
    if (ReadHardwareLine("/proc/stat", stat) != HardwareRead::Ok || stat.rfind("cpu ", 0) != 0)
        return false;
    const char* cursor = stat.c_str() + 4;
    times = CpuTimes {};
    // user nice system idle iowait irq softirq steal; guest time is already inside user and nice.
    for (int field = 0; field < 8; ++field) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(cursor, &end, 10);
        if (end == cursor)
            break;
        cursor = end;
        times.total += value;
        if (field == 3 || field == 4)
            times.idle += value;
    }
    return times.total > 0;
}

// The idle share since the previous reading of any thread; the first reading covers the time
// since boot, as does one that comes too soon after the previous one to show any change.
bool idlenessPercent(std::uint32_t& percent)
{
    static std::mutex mutex;
    static CpuTimes previous;
    CpuTimes now;
    if (!readCpuTimes(now))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    CpuTimes span = now;
    if (now.total > previous.total && now.idle >= previous.idle)
        span = CpuTimes {now.idle - previous.idle, now.total - previous.total};
    previous = now;
    percent = static_cast<std::uint32_t>(std::min<unsigned long long>(100, span.idle * 100 / span.total));
    return true;
}

// ---- Power supplies --------------------------------------------------------------------------

std::string supplyAttribute(const std::string& supply, const char* name)
{
    std::string value;
    ReadHardwareLine("/sys/class/power_supply/" + supply + "/" + name, value);
    return value;
}

BYTE levelFlag(const std::string& capacity, const std::string& capacityLevel)
{
    if (!capacity.empty()) {
        const long percent = std::strtol(capacity.c_str(), nullptr, 10);
        if (percent > 66)
            return BATTERY_FLAG_HIGH;
        if (percent < 5)
            return BATTERY_FLAG_CRITICAL;
        return percent < 33 ? BATTERY_FLAG_LOW : 0;
    }
    if (capacityLevel == "Critical")
        return BATTERY_FLAG_CRITICAL;
    if (capacityLevel == "Low")
        return BATTERY_FLAG_LOW;
    if (capacityLevel == "High" || capacityLevel == "Full")
        return BATTERY_FLAG_HIGH;
    if (capacityLevel == "Normal")
        return 0;
    return BATTERY_FLAG_UNKNOWN;
}

void describeBattery(const std::string& supply, SYSTEM_POWER_STATUS& status, bool haveMains)
{
    const std::string state = supplyAttribute(supply, "status");
    const std::string capacity = supplyAttribute(supply, "capacity");
    const bool charging = state == "Charging";
    BYTE flag = levelFlag(capacity, supplyAttribute(supply, "capacity_level"));
    if (charging)
        flag = flag == BATTERY_FLAG_UNKNOWN ? BATTERY_FLAG_CHARGING : BYTE(flag | BATTERY_FLAG_CHARGING);
    status.BatteryFlag = flag;
    if (!capacity.empty())
        status.BatteryLifePercent = static_cast<BYTE>(std::clamp(std::strtol(capacity.c_str(), nullptr, 10), 0L, 100L));
    if (!haveMains) {
        if (state == "Discharging")
            status.ACLineStatus = AC_LINE_OFFLINE;
        else if (charging || state == "Full" || state == "Not charging")
            status.ACLineStatus = AC_LINE_ONLINE;
    }
}

} // namespace

// ---- Windows ---------------------------------------------------------------------------------

bool EnumWindows(WNDENUMPROC callback, LPARAM lParam)
{
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<std::uintptr_t> ids;
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        for (const Window& w : table().windows)
            ids.push_back(w.id);
    }
    // The callback may call back into the table, so it runs without the lock on a snapshot.
    for (const std::uintptr_t id : ids) {
        if (!callback(toHandle(id), lParam)) {
            SetLastError(ERROR_SUCCESS);
            return false;
        }
    }
    return true;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    WindowDescription d;
    if (!describe(window, d)) {
        if (processId)
            *processId = 0;
        return 0;
    }
    if (processId)
        *processId = d.processId;
    return d.threadId;
}

bool IsWindow(HWND window)
{
    if (toId(window) == kDesktopWindowId)
        return true;
    std::lock_guard<std::mutex> lock(table().mutex);
    return findLocked(window) != nullptr;
}

bool IsWindowVisible(HWND window)
{
    if (toId(window) == kDesktopWindowId)
        return true;
    WindowDescription d;
    return describe(window, d) && d.visible;
}

bool GetWindowRect(HWND window, RECT* rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (toId(window) == kDesktopWindowId) {
        *rect = virtualScreen();
        return true;
    }
    WindowDescription d;
    if (!describe(window, d))
        return false;
    *rect = d.rect;
    return true;
}

bool GetClientRect(HWND window, RECT* rect)
{
    RECT screen;
    if (!rect || !GetWindowRect(window, &screen))
        return false;
    *rect = RECT {0, 0, screen.right - screen.left, screen.bottom - screen.top};
    return true;
}

bool ClientToScreen(HWND window, POINT* point)
{
    RECT screen;
    if (!point || !GetWindowRect(window, &screen))
        return false;
    point->x += screen.left;
    point->y += screen.top;
    return true;
}

HWND GetForegroundWindow()
{
    std::lock_guard<std::mutex> lock(table().mutex);
    return table().foreground;
}

bool SetForegroundWindow(HWND window)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    if (!findLocked(window))
        return false;
    table().foreground = window;
    return true;
}

HWND GetDesktopWindow() { return toHandle(kDesktopWindowId); }

// No desktop shell draws the background here.
HWND GetShellWindow() { return nullptr; }

HWND FindWindowW(const char16_t* className, const char16_t* windowName)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    for (const Window& w : table().windows) {
        if (className && w.description.className != className)
            continue;
        if (windowName && w.description.title != windowName)
            continue;
        return toHandle(w.id);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

bool PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    Window* w = findLocked(window);
    if (!w)
        return windowFailure();
    ++table().counts.posted;
    const bool closeRequest = message == WM_CLOSE || (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE);
    if (closeRequest && w->description.honoursClose)
        eraseLocked(window);
    return true;
}

std::intptr_t SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT,
                                  std::uintptr_t* result)
{
    if (result)
        *result = 0;
    return PostMessageW(window, message, wParam, lParam) ? 1 : 0;
}

HWND HwndTop() { return toHandle(0); }
HWND HwndBottom() { return toHandle(1); }
HWND HwndTopmost() { return toHandle(static_cast<std::uintptr_t>(-1)); }
HWND HwndNoTopmost() { return toHandle(static_cast<std::uintptr_t>(-2)); }

bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    WindowTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Window* w = findLocked(window);
    if (!w)
        return windowFailure();
    ++t.counts.setPosition;
    RECT& rect = w->description.rect;
    if (!(flags & SWP_NOMOVE)) {
        rect = RECT {x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
    }
    if (!(flags & SWP_NOSIZE)) {
        rect.right = rect.left + cx;
        rect.bottom = rect.top + cy;
    }
    if (flags & SWP_SHOWWINDOW)
        w->description.visible = true;
    if (flags & SWP_HIDEWINDOW)
        w->description.visible = false;
    if (!(flags & SWP_NOZORDER)) {
        const Window moved = *w;
        eraseLocked(window);
        auto& windows = t.windows;
        if (insertAfter == HwndBottom()) {
            windows.push_back(moved);
        } else if (insertAfter == HwndTop() || insertAfter == HwndTopmost() || insertAfter == HwndNoTopmost()) {
            windows.insert(windows.begin(), moved);
        } else {
            const auto after = std::find_if(windows.begin(), windows.end(),
                                            [id = toId(insertAfter)](const Window& o) { return o.id == id; });
            windows.insert(after == windows.end() ? windows.begin() : after + 1, moved);
        }
    }
    if (!(flags & SWP_NOACTIVATE) && !(flags & SWP_HIDEWINDOW))
        t.foreground = window;
    return true;
}

// ---- Flashing --------------------------------------------------------------------------------

// No window manager draws captions here: a caption stays as the test set it, so the result
// reports that state and flashing changes nothing.
bool FlashWindow(HWND window, bool)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    Window* w = findLocked(window);
    if (!w)
        return false;
    ++table().counts.flashes;
    return w->description.drawnActive;
}

bool FlashWindowEx(const FLASHWINFO* info)
{
    if (!info || info->cbSize != kFlashInfoSize || !info->hwnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return FlashWindow(info->hwnd, true);
}

// ---- Monitors --------------------------------------------------------------------------------

HMONITOR MonitorFromWindow(HWND window, DWORD flags)
{
    RECT rect;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        known = toId(window) == kDesktopWindowId || findLocked(window) != nullptr;
    }
    if (known) {
        if (!GetWindowRect(window, &rect))
            return nullptr;
        return monitorFromRect(rect, flags);
    }
    if (!NativeWindowRect(toId(window), &rect))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : monitorFromRect(RECT {0, 0, 1, 1}, flags);
    const POINT centre {rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2};
    return MonitorFromPoint(centre, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags)
{
    return monitorFromRect(RECT {point.x, point.y, point.x + 1, point.y + 1}, flags);
}

bool GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info)
{
    const std::vector<RECT> rects = monitors();
    const auto index = reinterpret_cast<std::uintptr_t>(monitor);
    if (!info || index == 0 || index > rects.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    info->rcMonitor = rects[index - 1];
    // No taskbar reserves space on a monitor here.
    info->rcWork = info->rcMonitor;
    info->dwFlags = contains(info->rcMonitor, POINT {0, 0}) ? MONITORINFOF_PRIMARY : 0;
    return true;
}

// ---- Taskbar ---------------------------------------------------------------------------------

UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data)
{
    if (!data)
        return 0;
    if (message == ABM_GETAUTOHIDEBAREX) {
        std::lock_guard<std::mutex> lock(table().mutex);
        for (const Window& w : table().windows) {
            if (w.description.className != kTaskbarClass || !w.autoHide || w.taskbarEdge != data->uEdge)
                continue;
            if (overlap(w.description.rect, data->rc) == 0)
                continue;
            return static_cast<UINT_PTR>(w.id);
        }
        return 0;
    }
    if (message != ABM_GETTASKBARPOS)
        return 0;
    std::lock_guard<std::mutex> lock(table().mutex);
    for (const Window& w : table().windows) {
        if (w.description.className != kTaskbarClass)
            continue;
        data->hWnd = toHandle(w.id);
        data->rc = w.description.rect;
        data->uEdge = w.taskbarEdge;
        return 1;
    }
    return 0;
}

// ---- Input and system idleness ---------------------------------------------------------------

bool GetLastInputInfo(LASTINPUTINFO* info)
{
    if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        if (table().lastInputSet) {
            info->dwTime = table().lastInputTick;
            return true;
        }
    }
    const std::int64_t access = latestTerminalAccess();
    if (access < 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    const std::int64_t idle = std::max<std::int64_t>(0, realtimeMilliseconds() - access);
    info->dwTime = GetTickCount() - static_cast<DWORD>(idle);
    return true;
}

NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, void* inputBuffer, std::uint32_t inputLength,
                                void* outputBuffer, std::uint32_t outputLength)
{
    if (inputBuffer || inputLength != 0 || !outputBuffer)
        return STATUS_INVALID_PARAMETER;
    BYTE sensitivity = 0;
    int idleness = -1;
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        sensitivity = table().idleSensitivity;
        idleness = table().idleness;
    }
    if (level == SystemPowerPolicyCurrent) {
        if (outputLength < sizeof(SYSTEM_POWER_POLICY))
            return STATUS_INVALID_PARAMETER;
        static_cast<SYSTEM_POWER_POLICY*>(outputBuffer)->IdleSensitivity = sensitivity;
        return STATUS_SUCCESS;
    }
    if (level == SystemPowerInformation) {
        if (outputLength < sizeof(SYSTEM_POWER_INFORMATION))
            return STATUS_INVALID_PARAMETER;
        std::uint32_t percent = 0;
        if (idleness >= 0)
            percent = static_cast<std::uint32_t>(idleness);
        else if (!idlenessPercent(percent))
            return STATUS_NOT_SUPPORTED;
        auto* information = static_cast<SYSTEM_POWER_INFORMATION*>(outputBuffer);
        *information = SYSTEM_POWER_INFORMATION {};
        information->MaxIdlenessAllowed = 100;
        information->Idleness = percent;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// ---- Power status ----------------------------------------------------------------------------

bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status)
{
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DIR* dir = ::opendir(HardwarePath("/sys/class/power_supply").c_str());
    if (!dir) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<std::string> supplies;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            supplies.push_back(entry->d_name);
    ::closedir(dir);
    std::sort(supplies.begin(), supplies.end());

    *status = SYSTEM_POWER_STATUS {};
    status->BatteryFlag = BATTERY_FLAG_NO_BATTERY;
    bool haveMains = false;
    for (const std::string& supply : supplies) {
        if (supplyAttribute(supply, "type") != "Mains")
            continue;
        if (!haveMains)
            status->ACLineStatus = AC_LINE_OFFLINE;
        haveMains = true;
        if (supplyAttribute(supply, "online") == "1")
            status->ACLineStatus = AC_LINE_ONLINE;
    }
    for (const std::string& supply : supplies) {
        if (supplyAttribute(supply, "type") == "Battery") {
            describeBattery(supply, *status, haveMains);
            break;
        }
    }
    return true;
}

// ---- Test seam -------------------------------------------------------------------------------

HWND AddWindowForTesting(const WindowDescription& description)
{
    WindowTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Window w;
    w.id = t.nextId++;
    w.description = description;
    t.windows.insert(t.windows.begin(), w);
    if (description.foreground)
        t.foreground = toHandle(w.id);
    return toHandle(w.id);
}

bool RemoveWindowForTesting(HWND window)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    return eraseLocked(window);
}

void ResetWindowsForTesting()
{
    WindowTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.windows.clear();
    t.foreground = nullptr;
    t.counts = WindowCallCounts {};
    t.lastInputSet = false;
    t.lastInputTick = 0;
    t.idleSensitivity = kDefaultIdleSensitivity;
    t.idleness = -1;
}

void SetWindowActiveForTesting(HWND window, bool drawnActive)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    if (Window* w = findLocked(window))
        w->description.drawnActive = drawnActive;
}

HWND AddTaskbarForTesting(const RECT& rect, UINT edge, bool autoHide)
{
    WindowDescription description;
    description.className = kTaskbarClass;
    description.rect = rect;
    description.honoursClose = false;
    const HWND window = AddWindowForTesting(description);
    std::lock_guard<std::mutex> lock(table().mutex);
    Window* taskbar = findLocked(window);
    taskbar->taskbarEdge = edge;
    taskbar->autoHide = autoHide;
    return window;
}

WindowCallCounts WindowCallCountsForTesting()
{
    std::lock_guard<std::mutex> lock(table().mutex);
    return table().counts;
}

void SetLastInputTickForTesting(bool set, DWORD tick)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    table().lastInputSet = set;
    table().lastInputTick = tick;
}

void SetPowerIdlenessForTesting(BYTE sensitivity, int idleness)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    table().idleSensitivity = sensitivity;
    table().idleness = idleness;
}

} // namespace oslayer
