#include "oslayer/DisplayMonitors.h"

#include "oslayer/HardwareRoot.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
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

int GetSystemMetrics(int index)
{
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
