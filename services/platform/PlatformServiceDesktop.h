#pragma once
// PlatformService: windows of processes, taskbar flashing, full-screen detection, user and system
// idleness, the power status, the application's volume, opening URLs and the icons of files.

#include "oslayer/Windows.h"

#include <QByteArray>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

class QWidget;

namespace Velmar {
namespace Services {
namespace PlatformService {

enum BatteryFlag {
    BatteryFlagOnBattery = 0,
    BatteryFlagOnMains = 1, // also while charging
    BatteryFlagUnknown = 2, // no battery information
};

// The first visible top-level window of the process in the window manager's order; null for id 0
// or when it has none.
oslayer::HWND getWindowHandle(const unsigned long& processId);
// One entry per id, in the set's order, null entries included.
std::vector<oslayer::HWND> getWindowHandles(const QSet<uint>& processIds);
bool IsGameRunning(const QSet<uint>& processIds);
// Asks every window that still exists to close; nothing waits for it.
void CloseGameWindows(const std::vector<oslayer::HWND>& windows);
// Asks the processes' visible windows to close; no process is terminated.
void KillGameProcesses(const QSet<uint>& processIds);

void flashTaskbarIcon(unsigned int window, int count);
// `count` is not used: the caption is toggled, then flashed while it stays drawn active.
void flashTaskbarIcon(QWidget* widget, int count);

bool isFullScreenApplicationRunning();
bool isFullScreenApplicationRunningOnPrimaryMonitor();
// Whether the widget belongs to the in-game overlay. GUI thread only.
bool isVIGWindow(QWidget* widget);

// Milliseconds since the last keyboard or mouse input, or -1.
int getLastInputDelta();
// The idleness relative to the idle sensitivity; 0 when either cannot be read.
int getSystemIdlenessPercentage();
// `flag` and `percent` are 2 and 0 when the power status cannot be read.
void powerStatus(BatteryFlag& flag, int& percent);
// The master volume of this process's audio session, 1.0 when it cannot be read.
float GetCurrentApplicationVolume();

// Hand the fully encoded URL to the default handler. Both return once the handler has been
// started and never wait for it to finish.
void asyncOpenUrl(const QUrl& url);
void asyncOpenUrlAndSwitchToApp(const QUrl& url);
// Browser automation does not exist here: logs that and starts nothing.
void openUrlWithInternetExplorer(const QUrl& url);

// The icon resources of an executable, else the platform's icon for the file.
QIcon iconForFile(const QString& path);

void sleep(unsigned int milliseconds);

// How a fully encoded URL reaches the desktop's default handler; true when it was handed over.
using UrlHandOver = std::function<bool(const QByteArray& encodedUrl)>;
// Replaces the hand-over (tests record the URL instead of starting a browser); an empty function
// restores the desktop's own.
void setUrlHandOverForTesting(UrlHandOver handOver);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
