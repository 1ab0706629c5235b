#pragma once
// The window menu of a top-level window (GetSystemMenu and the menu functions its owner uses),
// and the window messages that reach a window procedure (MSG, message sinks).
//
// There is no window manager menu to borrow here: each window gets one menu of its own, made on
// first use with the items Restore, Move, Size, Minimize, Maximize, a separator and Close.
// Tracking it shows a real pop-up menu with grey and bold items; a choice is posted to the window's
// message sink as WM_MENUCOMMAND with the item's position (MNS_NOTIFYBYPOS) or as WM_SYSCOMMAND
// with its command. GUI thread only.

#include "oslayer/Windows.h"

#include <cstdint>
#include <functional>

namespace oslayer {

using HMENU = struct MenuTag*;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_MENUCHAR = 0x0120;
constexpr UINT WM_MENUCOMMAND = 0x0126;
constexpr UINT WM_PALETTECHANGED = 0x0311;
constexpr WPARAM VK_SPACE = 0x20;

constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_RESTORE = 0xF120;

constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BYPOSITION = 0x0400;

constexpr DWORD MIM_STYLE = 0x00000010;
constexpr DWORD MNS_NOTIFYBYPOS = 0x08000000;
constexpr DWORD MNS_MODELESS = 0x40000000;

struct MENUINFO {
    DWORD cbSize = 28;
    DWORD fMask = 0;
    DWORD dwStyle = 0;
};

constexpr UINT MIIM_STATE = 0x0001;
constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_DEFAULT = 0x1000;

struct MENUITEMINFOW {
    UINT cbSize = 48;
    UINT fMask = 0;
    UINT fType = 0;
    UINT fState = 0;
};

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;

// The native id of a toolkit window as a window handle, and back.
HWND HwndFromNativeId(std::uintptr_t nativeId);
std::uintptr_t NativeIdFromHwnd(HWND window);

// The window's menu (made on first use); `revert` makes it afresh. Null for a null window.
HMENU GetSystemMenu(HWND window, bool revert);
// Only MIM_STYLE is kept. False with ERROR_INVALID_PARAMETER for an unknown menu or a null info.
bool GetMenuInfo(HMENU menu, MENUINFO* info);
bool SetMenuInfo(HMENU menu, const MENUINFO* info);
// The item's previous state (MF_ENABLED or MF_GRAYED), -1 when the menu has no such item.
int EnableMenuItem(HMENU menu, UINT item, UINT enable);
// Sets the item's state (MFS_GRAYED, MFS_DEFAULT) when fMask holds MIIM_STATE; one item at a time
// is the default, as Windows shows one bold item.
bool SetMenuItemInfoW(HMENU menu, UINT item, bool byPosition, const MENUITEMINFOW* info);
// Shows the menu at the screen point (x, y) for `window`. A modeless menu (MNS_MODELESS) returns
// at once; otherwise the call returns when the menu has closed. The choice is posted to the
// window's sink. False for an unknown menu or a window that is not a toolkit window.
bool TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND window, const RECT* ignored);

// A window's procedure: handles `message` and fills `result`, returning whether it handled it.
using MessageSink = std::function<bool(const MSG& message, long* result)>;
void RegisterMessageSink(HWND window, MessageSink sink);
void UnregisterMessageSink(HWND window);
// Delivers `message` to its window's sink at once; false without a sink or when it is not handled.
bool SendMessageToSink(const MSG& message, long* result);

// Turns a native event of the window system into the window message it stands for: on X11 a key
// press of Alt+Space ("xcb_generic_event_t") is WM_SYSKEYDOWN with VK_SPACE. False for every
// other event, which the toolkit then handles itself.
bool TranslateNativeEvent(const char* eventType, void* event, MSG* message);

} // namespace oslayer
