#include "oslayer/DisplayMonitors.h"

#include "oslayer/HardwareRoot.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <xcb/xcb.h>
#include <string>
#include <vector>

namespace oslayer {

namespace {

std::vector<RECT> monitorRects()
{
    std::vector<std::string> connectors;
    if (DIR* dir = ::opendir(HardwarePath("/sys/class/drm").c_str())) {
        // Connectors are named card<N>-<connector>; card<N> alone is the card.
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("card", 0) == 0 && name.find('-') != std::string::npos)
                connectors.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(connectors.begin(), connectors.end());
    std::vector<RECT> rects;
    std::int32_t left = 0;
    for (const std::string& connector : connectors) {
        std::string status;
        std::string mode;
        ReadHardwareLine("/sys/class/drm/" + connector + "/status", status);
        ReadHardwareLine("/sys/class/drm/" + connector + "/modes", mode);
        const std::size_t x = mode.find('x');
        if (status != "connected" || x == std::string::npos)
            continue;
        const auto width = static_cast<std::int32_t>(std::strtol(mode.c_str(), nullptr, 10));
        const auto height = static_cast<std::int32_t>(std::strtol(mode.c_str() + x + 1, nullptr, 10));
        rects.push_back({left, 0, left + width, height});
        left += width;
    }
    return rects;
}

} // namespace

bool EnumDisplayMonitors(const std::function<bool(const RECT&)>& callback)
{
    for (const RECT& rect : monitorRects())
        if (!callback(rect))
            break;
    return true;
}

namespace {

// The default screen of the X display in DISPLAY; 0 × 0 without one.
void primaryScreenSize(int& width, int& height)
{
    width = height = 0;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return;
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(xcb_connect(display, &screenNumber),
                                                                             xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection.get()))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
        if (i == screenNumber) {
            width = screens.data->width_in_pixels;
            height = screens.data->height_in_pixels;
            return;
        }
    }
}

using XcbConnection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

} // namespace

bool NativeWindowRect(std::uintptr_t windowId, RECT* rect)
{
    const char* display = std::getenv("DISPLAY");
    if (!rect || !display || !*display || windowId == 0 || windowId > 0xFFFFFFFFu)
        return false;
    XcbConnection connection(xcb_connect(display, nullptr), xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection.get()))
        return false;
    const auto window = static_cast<xcb_window_t>(windowId);
    std::unique_ptr<xcb_get_geometry_reply_t, void (*)(void*)> geometry(
        xcb_get_geometry_reply(connection.get(), xcb_get_geometry(connection.get(), window), nullptr), std::free);
    if (!geometry)
        return false;
    std::unique_ptr<xcb_translate_coordinates_reply_t, void (*)(void*)> origin(
        xcb_translate_coordinates_reply(connection.get(),
                                        xcb_translate_coordinates(connection.get(), window, geometry->root, 0, 0),
                                        nullptr),
        std::free);
    if (!origin)
        return false;
    rect->left = origin->dst_x;
    rect->top = origin->dst_y;
    rect->right = origin->dst_x + geometry->width;
    rect->bottom = origin->dst_y + geometry->height;
    return true;
}

int GetSystemMetrics(int index)
{
    if (index == SM_CXSCREEN || index == SM_CYSCREEN) {
        int width = 0, height = 0;
        primaryScreenSize(width, height);
        return index == SM_CXSCREEN ? width : height;
    }
    if (index != SM_CXVIRTUALSCREEN && index != SM_CYVIRTUALSCREEN)
        return 0;
    RECT bounds;
    for (const RECT& rect : monitorRects()) {
        bounds.right = std::max(bounds.right, rect.right);
        bounds.bottom = std::max(bounds.bottom, rect.bottom);
    }
    return index == SM_CXVIRTUALSCREEN ? bounds.right - bounds.left : bounds.bottom - bounds.top;
}

} // namespace oslayer
