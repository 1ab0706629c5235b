#pragma once
// The display monitors (EnumDisplayMonitors over the virtual screen) and the virtual screen's
// size (GetSystemMetrics): the connected DRM connectors below the hardware root, each the size of
// its first (preferred) mode, laid side by side. No connected connector gives no monitor and a
// virtual screen of 0 × 0.

#include <cstdint>
#include <functional>

namespace oslayer {

struct RECT {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;

// Calls `callback` with each monitor's rectangle until it returns false; true when done.
bool EnumDisplayMonitors(const std::function<bool(const RECT&)>& callback);

// SM_CXVIRTUALSCREEN and SM_CYVIRTUALSCREEN; SM_CXSCREEN and SM_CYSCREEN, the primary screen in
// pixels, are the X display's default root window when DISPLAY names one that answers (0
// otherwise); 0 for any other index.
int GetSystemMetrics(int index);

// The screen rectangle of the X window `windowId` on the display in DISPLAY (its geometry
// translated to the root window); false when there is no display or no such window.
bool NativeWindowRect(std::uintptr_t windowId, RECT* rect);

} // namespace oslayer
